/*
 * Checks a server's certificate chain against extra authorities and the system's certificate
 * directory, through libcrypto functions resolved at run time. The constructor keeps the
 * certificates, their DER copies and one verification store, which is built only when there are
 * certificates and the library loaded. Both queries start from that store and answer false without
 * it. Certificates cross from Qt to libcrypto as DER, parsed anew for each query, while the store
 * itself is reused.
 */
#include "net/transport/ExtraAuthorities.h"

#include "common/BoundedRead.h"

#include <QFile>
#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace halvane {

namespace {

// PEM bundles of corporate CAs are small; anything past this is not one.
constexpr qint64 maxBundleSize = 4 * 1024 * 1024;

// The TLS library's certificate functions, found in the libcrypto that Qt's
// TLS back-end loads for the first HTTPS connection. The application does not
// link it: a signed-out window would map and relocate it for nothing.
struct Crypto {
// clang-format off
#define HALVANE_CRYPTO_FUNCTIONS(F) \
    F(d2i_X509) F(X509_free) F(X509_cmp) F(X509_check_issued) \
    F(X509_STORE_new) F(X509_STORE_free) F(X509_STORE_add_cert) F(X509_STORE_add_lookup) \
    F(X509_LOOKUP_hash_dir) F(X509_LOOKUP_ctrl) F(X509_get_default_cert_dir) F(X509_get_default_cert_dir_env) \
    F(OPENSSL_sk_new_null) F(OPENSSL_sk_push) F(OPENSSL_sk_free) \
    F(X509_STORE_CTX_new) F(X509_STORE_CTX_init) F(X509_STORE_CTX_free) F(X509_STORE_CTX_get0_param) \
    F(X509_STORE_CTX_set_purpose) F(X509_VERIFY_PARAM_set1_host) F(X509_VERIFY_PARAM_set1_ip_asc) \
    F(X509_VERIFY_PARAM_set_hostflags) F(X509_verify_cert)
// clang-format on
// The argument names the member it declares, which cannot be in parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define HALVANE_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    // The one list of names expands twice, here into null pointers and in get() into look-ups, so
    // a function added to it is both declared and resolved.
    HALVANE_CRYPTO_FUNCTIONS(HALVANE_CRYPTO_MEMBER)
#undef HALVANE_CRYPTO_MEMBER
    bool loaded = false;

    // Nothing when the library or one of its functions is missing: then no
    // extra authority is trusted, and the system's store alone decides.
    static const Crypto* get()
    {
        // Runs once per process, even with several threads calling. A failed load is remembered
        // too, so get() then stays null until exit. The library handle is never closed, which
        // keeps the function pointers valid.
        static const Crypto crypto = [] {
            Crypto c;
            void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
            if (!library)
                return c;
            // One missing symbol turns this false for good, so callers need not test single
            // pointers.
            bool all = true;
#define HALVANE_CRYPTO_RESOLVE(name)                                                                                   \
    c.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                                               \
    all = all && c.name;
            HALVANE_CRYPTO_FUNCTIONS(HALVANE_CRYPTO_RESOLVE)
#undef HALVANE_CRYPTO_RESOLVE
            c.loaded = all;
            return c;
        }();
        return crypto.loaded ? &crypto : nullptr;
    }
#undef HALVANE_CRYPTO_FUNCTIONS
};

// The deleter can use get() unchecked: unique_ptr skips it for null, and a non-null certificate
// here came out of fromDer, which needs a loaded Crypto.
struct X509Free {
    void operator()(X509* certificate) const { Crypto::get()->X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr fromDer(const Crypto& crypto, const QByteArray& der)
{
    // d2i_X509 moves the pointer it is given past the bytes it parsed, so it gets a local one.
    // Bytes that do not parse give a null X509Ptr.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(crypto.d2i_X509(nullptr, &bytes, long(der.size())));
}

} // namespace

// Owns the X509_STORE. The reference to Crypto stays valid because get() hands out a static
// object; the store pointer is null when allocation failed, which the constructor of
// ExtraAuthorities checks.
struct ExtraAuthorities::Store {
    explicit Store(const Crypto& library)
        : crypto(library)
        , store(library.X509_STORE_new())
    {
    }
    ~Store() { crypto.X509_STORE_free(store); }

    const Crypto& crypto;
    X509_STORE* store;
};

QList<QSslCertificate> ExtraAuthorities::readBundle(const QString& path, QString* failure)
{
    QFile file(path);
    // Only a failed open writes to failure. A file that opens but holds no certificate returns an
    // empty list and leaves failure as it was.
    if (!file.open(QIODevice::ReadOnly)) {
        if (failure)
            *failure = file.errorString();
        return {};
    }
    return QSslCertificate::fromData(readAtMost(file, maxBundleSize - 1), QSsl::Pem);
}

namespace {

QList<QSslCertificate> readBundles(const QStringList& pemFiles)
{
    QList<QSslCertificate> certificates;
    for (const QString& path : pemFiles)
        certificates += ExtraAuthorities::readBundle(path);
    return certificates;
}

} // namespace

ExtraAuthorities::ExtraAuthorities(const QStringList& pemFiles)
    : ExtraAuthorities(readBundles(pemFiles))
{
}

ExtraAuthorities::ExtraAuthorities(QList<QSslCertificate> certificates)
    : m_certificates(std::move(certificates))
{
    const Crypto* crypto = Crypto::get();
    // Leaves m_store null, so both queries answer false, though certificates() still lists what
    // was read.
    if (m_certificates.isEmpty() || !crypto)
        return;
    auto store = std::make_unique<Store>(*crypto);
    if (!store->store)
        return;
    for (const QSslCertificate& certificate : std::as_const(m_certificates)) {
        m_der.push_back(certificate.toDer());
        // The store takes its own reference to an added certificate, so freeing x509 at the end of
        // each turn is fine. One that does not parse is left out of the store.
        if (X509Ptr x509 = fromDer(*crypto, m_der.back()))
            crypto->X509_STORE_add_cert(store->store, x509.get());
    }
    // The system's store as its hashed directory, read a file at a time as a
    // chain asks for an issuer.
    if (X509_LOOKUP* lookup = crypto->X509_STORE_add_lookup(store->store, crypto->X509_LOOKUP_hash_dir())) {
        // The environment variable that the library names wins over its built-in directory.
        const char* directory = std::getenv(crypto->X509_get_default_cert_dir_env());
        crypto->X509_LOOKUP_ctrl(lookup, X509_L_ADD_DIR, directory ? directory : crypto->X509_get_default_cert_dir(),
                                 X509_FILETYPE_PEM, nullptr);
    }
    // Set last, so a non-null m_store means a store that has been filled.
    m_store = std::move(store);
}

ExtraAuthorities::~ExtraAuthorities() = default;

bool ExtraAuthorities::knowsIssuerOf(const QSslCertificate& certificate) const
{
    if (!m_store)
        return false;
    const Crypto& crypto = m_store->crypto;
    const X509Ptr subject = fromDer(crypto, certificate.toDer());
    if (!subject)
        return false;
    for (const QByteArray& der : m_der) {
        const X509Ptr authority = fromDer(crypto, der);
        // The comparison covers a chain that includes the authority itself, the issuer check one
        // that stops just below it. X509_check_issued takes the issuer first.
        if (authority
            && (crypto.X509_cmp(authority.get(), subject.get()) == 0
                || crypto.X509_check_issued(authority.get(), subject.get()) == X509_V_OK))
            return true;
    }
    return false;
}

bool ExtraAuthorities::verifies(const QList<QSslCertificate>& chain, const QString& host) const
{
    // An empty host must be refused here: libcrypto takes an empty name as no name check at all,
    // and a chain for any server would pass.
    if (!m_store || chain.isEmpty() || host.isEmpty())
        return false;
    const Crypto& crypto = m_store->crypto;
    X509Ptr leaf = fromDer(crypto, chain.first().toDer());
    if (!leaf)
        return false;
    // The stack stores bare pointers without taking references, so this vector keeps the
    // certificates alive until verification is over.
    std::vector<X509Ptr> held;
    OPENSSL_STACK* untrusted = crypto.OPENSSL_sk_new_null();
    if (!untrusted)
        return false;
    // Starts at 1 because the leaf is passed on its own. These certificates only help build a path
    // and are not trusted for being sent; one that does not parse is skipped.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (X509Ptr certificate = fromDer(crypto, chain.at(i).toDer())) {
            crypto.OPENSSL_sk_push(untrusted, certificate.get());
            held.push_back(std::move(certificate));
        }
    }

    bool trusted = false;
    X509_STORE_CTX* context = crypto.X509_STORE_CTX_new();
    if (context
        && crypto.X509_STORE_CTX_init(context, m_store->store, leaf.get(), reinterpret_cast<STACK_OF(X509)*>(untrusted))
               == 1) {
        X509_VERIFY_PARAM* param = crypto.X509_STORE_CTX_get0_param(context);
        const QByteArray name = host.toUtf8();
        // An address must match the certificate's IP entries, so it needs the other setter. If the
        // setter fails, named is false and verification never runs.
        const bool named = !QHostAddress(host).isNull()
                               ? crypto.X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1
                               : crypto.X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size())) == 1;
        crypto.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // X509_verify_cert can return a negative value on an internal error, so only exactly 1
        // counts as trusted.
        if (named && crypto.X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER) == 1)
            trusted = crypto.X509_verify_cert(context) == 1;
    }
    crypto.X509_STORE_CTX_free(context);
    // Frees the stack but not its certificates, which held and leaf release on return.
    crypto.OPENSSL_sk_free(untrusted);
    return trusted;
}

} // namespace halvane
