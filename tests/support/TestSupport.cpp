#include "support/TestSupport.h"

#include "support/LoopbackHttpServer.h"

namespace halvane::test {

void trustTestCertificateAuthority()
{
    qputenv("HALVANE_EXTRA_CA_CERTS", LoopbackHttpServer::testCaPath().toUtf8());
}

QString makeJwt(const QByteArray& payloadJson)
{
    auto encode = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return encode(R"({"alg":"none","typ":"JWT"})") + u'.' + encode(payloadJson) + u'.' + encode("signature");
}

} // namespace halvane::test
