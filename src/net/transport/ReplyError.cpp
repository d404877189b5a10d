#include "net/transport/ReplyError.h"

#include "net/NetworkModuleInterface.h"
#include "net/transport/TrustStore.h"

#include <QCoreApplication>

namespace halvane {

static_assert(TransportErrorCode::timeout == int(QNetworkReply::TimeoutError));
static_assert(TransportErrorCode::operationCanceled == int(QNetworkReply::OperationCanceledError));
static_assert(TransportErrorCode::unknownNetwork == int(QNetworkReply::UnknownNetworkError));

namespace {

// Qt's own texts for these are terse or misleading ("Operation canceled"
// for a timeout), so the common failures get a sentence of their own. The
// code is Qt's QNetworkReply::NetworkError value.
QString describe(QNetworkReply::NetworkError error, const QString& qtText, const QString& host)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QCoreApplication::translate("TransportError", "Could not connect to the server (connection refused).");
    case QNetworkReply::RemoteHostClosedError:
        return QCoreApplication::translate("TransportError", "The server closed the connection before answering.");
    case QNetworkReply::HostNotFoundError:
        return QCoreApplication::translate("TransportError",
                                           "A server with the specified hostname could not be found (%1).")
            .arg(host);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QCoreApplication::translate("TransportError", "The request timed out.");
    case QNetworkReply::SslHandshakeFailedError:
        return QCoreApplication::translate("TransportError", "A secure connection to the server could not be made: %1")
            .arg(qtText);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QCoreApplication::translate("TransportError", "The network connection was lost.");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QCoreApplication::translate("TransportError", "The proxy server failed: %1").arg(qtText);
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return QCoreApplication::translate("TransportError",
                                           "The server redirected the request too often or to an unsafe address.");
    case QNetworkReply::ProtocolUnknownError:
        return QCoreApplication::translate("TransportError", "The URL's scheme is not supported.");
    default:
        return qtText.isEmpty() ? QCoreApplication::translate("TransportError", "The request failed.") : qtText;
    }
}

} // namespace

TransportError transportErrorFromReply(const QNetworkReply& reply, bool timedOut)
{
    QNetworkReply::NetworkError error = timedOut ? QNetworkReply::TimeoutError : reply.error();
    // Qt's word for "the connection closed before any answer, and the body
    // was not mine to send again": the server closed it, as far as anyone
    // waiting for the answer is concerned.
    if (error == QNetworkReply::ContentReSendError)
        error = QNetworkReply::RemoteHostClosedError;
    QString qtText = reply.errorString();
    // A refused handshake names its first error; where that was only the
    // system's store not knowing an extra authority, the real reason.
    const QStringList refusal = reply.property(TrustStore::refusalProperty).toStringList();
    if (error == QNetworkReply::SslHandshakeFailedError && refusal.size() == 2)
        qtText.replace(refusal.at(0), refusal.at(1));
    return TransportError(int(error), describe(error, qtText, reply.url().host()));
}

} // namespace halvane
