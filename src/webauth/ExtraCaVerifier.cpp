/*
 * Builds one OpenSSL store from PEM bundles and hashed directories, then judges server chains
 * against it. The constructor loads bundles at once but only registers directories, whose
 * certificates OpenSSL fetches while a chain is being verified. Without a usable source no store
 * is kept, and verifies() refuses every chain. Otherwise the first certificate is taken as the
 * server's, the rest serve as untrusted links, and the answer is yes only when name, purpose and
 * chain all hold.
 */
#include "webauth/ExtraCaVerifier.h"

#include "common/BoundedRead.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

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
    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a local one. Bytes
    // that don't parse give a null result.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

} // namespace

struct ExtraCaVerifier::Store {
    X509_STORE* store = X509_STORE_new();
    ~Store() { X509_STORE_free(store); }
};

namespace {

// The certificates of one PEM bundle added to the store; how many.
int addBundle(X509_STORE* store, const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > maxBundleSize)
        return 0;
    const QByteArray pem = readAtMost(file, maxBundleSize);
    // Checked again on the bytes in hand, since the file may have grown after size() was asked;
    // this also keeps the cast to int below in range.
    if (pem.size() > maxBundleSize)
        return 0;
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    if (!bio)
        return 0;
    int added = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, certificate) == 1)
            ++added;
        // The store holds a reference of its own, so this one is released whether or not the add
        // succeeded.
        X509_free(certificate);
    }
    BIO_free(bio);
    return added;
}

bool addDirectory(X509_STORE* store, const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    return lookup && X509_LOOKUP_add_dir(lookup, QFile::encodeName(path).constData(), X509_FILETYPE_PEM) == 1;
}

} // namespace

ExtraCaVerifier::ExtraCaVerifier(const AuthoritySources& sources)
{
    auto store = std::make_unique<Store>();
    if (!store->store)
        return;
    bool any = false;
    for (const QString& bundle : sources.bundles)
        m_count += addBundle(store->store, bundle);
    // The call stands left of ||, so a directory that succeeds doesn't keep the later ones from
    // being registered.
    for (const QString& directory : sources.directories)
        any = addDirectory(store->store, directory) || any;
    // A registered directory is enough even with m_count at 0, as its certificates are not read
    // yet.
    if (any || m_count > 0)
        m_store = std::move(store);
}

ExtraCaVerifier::ExtraCaVerifier(const QString& pemBundlePath)
    : ExtraCaVerifier(AuthoritySources{{pemBundlePath}, {}})
{
}

ExtraCaVerifier::~ExtraCaVerifier() = default;

bool ExtraCaVerifier::verifies(const QList<QByteArray>& derChain, const QString& host) const
{
    if (!m_store || derChain.isEmpty() || host.isEmpty())
        return false;
    X509Ptr leaf = fromDer(derChain.first());
    if (!leaf)
        return false;
    // Owns the intermediates; the stack below only borrows their pointers, which is why it is
    // released with sk_X509_free and not sk_X509_pop_free.
    std::vector<X509Ptr> held;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    if (!untrusted)
        return false;
    // Starts at 1, past the leaf. An entry that doesn't decode is skipped, and the chain can still
    // verify if that link isn't needed.
    for (qsizetype i = 1; i < derChain.size(); ++i) {
        if (X509Ptr certificate = fromDer(derChain.at(i))) {
            sk_X509_push(untrusted, certificate.get());
            held.push_back(std::move(certificate));
        }
    }

    bool trusted = false;
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (context && X509_STORE_CTX_init(context, m_store->store, leaf.get(), untrusted) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
        bool named = false;
        // An address is checked against the certificate's IP entries, a name
        // against its DNS entries; never one for the other. Certificates
        // name hosts in ASCII, so an international name is compared in its
        // punycode form.
        const bool address = !QHostAddress(host).isNull();
        const QByteArray name = address ? host.toLatin1() : QUrl::toAce(host);
        if (name.isEmpty())
            named = false;
        else if (address)
            named = X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
        else
            named = X509_VERIFY_PARAM_set1_host(param, name.constData(), static_cast<size_t>(name.size())) == 1;
        // A wildcard must fill its whole label: *.example.com can match, w*.example.com can't.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // Without a name set, OpenSSL would check the chain for no host at all, so verification is
        // not even tried.
        if (named && X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER) == 1)
            trusted = X509_verify_cert(context) == 1;
    }
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    return trusted;
}

} // namespace halvane
