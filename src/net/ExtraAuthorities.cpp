/*
 * Reads PEM bundles and answers two questions about a server's certificates: whether a bundle's
 * authority issued one, and whether a whole chain verifies for a host. The constructor does all
 * the loading, keeping DER copies for the first question and an OpenSSL store, extended by the
 * system's certificate directory, for the second. When the bundles yield no certificate there is
 * no store, and verification answers false.
 */
#include "net/ExtraAuthorities.h"

#include <QFile>
#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <vector>

namespace halvane {

namespace {

// PEM bundles of corporate CAs are small; anything past this is not one.
constexpr qint64 maxBundleSize = 4 * 1024 * 1024;

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr fromDer(const QByteArray& der)
{
    // d2i_X509 advances the pointer it is given, so it gets a local one; DER it cannot parse gives
    // null.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &bytes, long(der.size())));
}

} // namespace

struct ExtraAuthorities::Store {
    X509_STORE* store = X509_STORE_new();
    ~Store() { X509_STORE_free(store); }
};

QList<QSslCertificate> ExtraAuthorities::readBundle(const QString& path, QString* failure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (failure)
            *failure = file.errorString();
        return {};
    }
    // Anything past the size limit is not read. A readable file without certificates gives an
    // empty list but leaves failure untouched, which is how reportBundle tells the two cases
    // apart.
    return QSslCertificate::fromData(file.read(maxBundleSize), QSsl::Pem);
}

ExtraAuthorities::ExtraAuthorities(const QStringList& pemFiles)
{
    for (const QString& path : pemFiles)
        m_certificates += readBundle(path);
    if (m_certificates.isEmpty())
        return;
    auto store = std::make_unique<Store>();
    if (!store->store)
        return;
    for (const QSslCertificate& certificate : std::as_const(m_certificates)) {
        m_der.push_back(certificate.toDer());
        // The store takes its own reference, so x509 may release its one at the end of each round.
        if (X509Ptr x509 = fromDer(m_der.back()))
            X509_STORE_add_cert(store->store, x509.get());
    }
    // The system's store as its hashed directory, read a file at a time as a
    // chain asks for an issuer.
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store->store, X509_LOOKUP_hash_dir())) {
        const char* directory = getenv(X509_get_default_cert_dir_env());
        X509_LOOKUP_add_dir(lookup, directory ? directory : X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    }
    m_store = std::move(store);
}

ExtraAuthorities::~ExtraAuthorities() = default;

bool ExtraAuthorities::knowsIssuerOf(const QSslCertificate& certificate) const
{
    const X509Ptr subject = fromDer(certificate.toDer());
    if (!subject)
        return false;
    for (const QByteArray& der : m_der) {
        const X509Ptr authority = fromDer(der);
        // Matches when the certificate is itself in the bundle or names one there as its issuer.
        // X509_check_issued does not verify the signature, so a match can explain a refusal but
        // must not grant trust; verifies() decides that.
        if (authority && (X509_cmp(authority.get(), subject.get()) == 0
                          || X509_check_issued(authority.get(), subject.get()) == X509_V_OK))
            return true;
    }
    return false;
}

bool ExtraAuthorities::verifies(const QList<QSslCertificate>& chain, const QString& host) const
{
    if (!m_store || chain.isEmpty() || host.isEmpty())
        return false;
    X509Ptr leaf = fromDer(chain.first().toDer());
    if (!leaf)
        return false;
    // The stack only borrows its certificates: held owns them and must outlive the verification,
    // and sk_X509_free below releases the stack alone.
    std::vector<X509Ptr> held;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    if (!untrusted)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (X509Ptr certificate = fromDer(chain.at(i).toDer())) {
            sk_X509_push(untrusted, certificate.get());
            held.push_back(std::move(certificate));
        }
    }

    bool trusted = false;
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (context && X509_STORE_CTX_init(context, m_store->store, leaf.get(), untrusted) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
        const QByteArray name = host.toUtf8();
        const bool named = !QHostAddress(host).isNull()
                             ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1
                             : X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size())) == 1;
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (named && X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER) == 1)
            trusted = X509_verify_cert(context) == 1;
    }
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    return trusted;
}

} // namespace halvane
