/*
 * Plays scripted HTTP/1.1 answers from a thread of its own. TlsCapableServer wraps an accepted
 * descriptor in a plain or TLS socket and gives it to a Connection, which cuts requests out of its
 * buffer, asks respond() for a ScriptedResponse and acts it out with socket signals and timers.
 * The test's threads and the server thread share the handler, the queue and the recorded requests,
 * guarded by m_mutex. The listening server and its sockets belong to the server thread, so other
 * threads reach them through onServerThread. The constructor returns once the port is known, and
 * the destructor tears the sockets down on their own thread before ending it.
 */
#include "support/LoopbackHttpServer.h"

#include <QFile>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>

namespace halvane::test {

namespace {

// The variable is read at each call; unset, it leaves just "/" and the name, a path at the file
// system's root.
QString dataPath(const char* name)
{
    return qEnvironmentVariable("HALVANE_TEST_DATA") + u'/' + QString::fromLatin1(name);
}

// A status outside the list still gives a well-formed status line: 503 goes out as "HTTP/1.1 503
// Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

// Reads requests off one connection and answers them, one at a time.
class Connection : public QObject {
public:
    // The socket is the parent, so the deleteLater on disconnect takes this object and its timers
    // with it. A delayed answer still pending is then dropped, because its timer callback has this
    // object as context.
    Connection(QTcpSocket* socket, LoopbackHttpServer* owner)
        : QObject(socket)
        , m_socket(socket)
        , m_owner(owner)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { onData(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // A read can end anywhere in a request, so bytes pile up in m_buffer and nothing is consumed
    // until a head and its whole body are there. The loop goes on because one read can also bring
    // several requests.
    void onData()
    {
        m_buffer.append(m_socket->readAll());
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = m_buffer.left(end);
            // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
            // takes off.
            const QList<QByteArray> lines = head.split('\n');
            RecordedRequest request;
            // value() gives an empty entry past the end of the list, so a malformed request line
            // yields an empty method or target rather than a failed assertion.
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            qsizetype contentLength = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    contentLength = value.toLongLong();
            }
            // The 4 is the blank-line separator. With a 60-byte head and Content-Length 10 the
            // total is 74; at 70 buffered bytes the method returns, and the next readyRead parses
            // the head again. Without the header the body counts as empty.
            const qsizetype total = end + 4 + contentLength;
            if (m_buffer.size() < total)
                return;
            request.body = m_buffer.mid(end + 4, contentLength);
            request.raw = m_buffer.left(total);
            // Taken out before answering, so the next round finds the following request at the
            // start of the buffer.
            m_buffer.remove(0, total);
            answer(m_owner->respond(request));
        }
    }

    void answer(const ScriptedResponse& response)
    {
        // The copy waits with delayMs set to 0; otherwise the second pass would start the wait
        // over again. It is captured by value because the caller's response is a temporary that is
        // gone when the timer fires.
        if (response.delayMs > 0) {
            ScriptedResponse now = response;
            now.delayMs = 0;
            QTimer::singleShot(response.delayMs, this, [this, now] { answer(now); });
            return;
        }
        using Behaviour = ScriptedResponse::Behaviour;
        switch (response.behaviour) {
        case Behaviour::stall:
            return; // keep the connection open and say nothing
        case Behaviour::closeWithoutAnswer:
            m_socket->disconnectFromHost();
            return;
        case Behaviour::answer:
            m_socket->write(head(response, true));
            // A slice at a time, as fast as the peer takes them: written whole,
            // a TLS socket encrypts every byte of a large body before the
            // first one leaves, and the client waits for all of it.
            m_body = response.body;
            // m_bodySent restarts with each answer, since a kept-alive connection can carry
            // several.
            m_bodySent = 0;
            // Unique, because a second answer on the same connection would otherwise add another
            // feedBody call per signal. Qt can only compare member-function slots, so a lambda
            // would not do here.
            connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::feedBody, Qt::UniqueConnection);
            if (auto* tls = qobject_cast<QSslSocket*>(m_socket))
                connect(tls, &QSslSocket::encryptedBytesWritten, this, &Connection::feedBody, Qt::UniqueConnection);
            // This call queues the first slices; the signals above bring the later ones.
            feedBody();
            return;
        // The head announces the full length. The half is rounded down: of 5 bytes 2 are sent, of
        // a single byte none.
        case Behaviour::resetMidBody:
            m_socket->write(head(response, true));
            m_socket->write(response.body.left(response.body.size() / 2));
            // Long enough for the half to leave, TLS records included.
            QTimer::singleShot(200, this, [this] { reset(); });
            return;
        case Behaviour::trickle:
            m_socket->write(head(response, true));
            m_pending = response.body;
            // The first byte leaves one interval after the head. Three bytes at 100 ms go out at
            // 100, 200 and 300 ms, and the tick at 400 ms finds nothing left and stops the timer.
            m_timer = new QTimer(this);
            connect(m_timer, &QTimer::timeout, this, [this] {
                if (m_pending.isEmpty()) {
                    m_timer->stop();
                    return;
                }
                m_socket->write(m_pending.left(1));
                m_pending.remove(0, 1);
            });
            m_timer->start(response.trickleIntervalMs);
            return;
        case Behaviour::endless:
            // No length and no end: the reader decides when enough is enough.
            m_socket->write(head(response, false));
            // Nothing here stops this timer; it ends when the closed connection's socket is
            // deleted and takes its children along.
            m_timer = new QTimer(this);
            connect(m_timer, &QTimer::timeout, this, [this] {
                // Only as fast as the peer reads, so our own memory stays small.
                if (m_socket->bytesToWrite() < 4 * chunk.size())
                    m_socket->write(chunk);
            });
            m_timer->start(1);
            return;
        }
    }

    // Tops the socket up to about two slices. A 600 KiB body on an idle socket queues 256 and 256
    // KiB, then stops at the 512 KiB limit; the last 88 KiB follow once a signal reports that some
    // of it has left. For TLS, both the plain bytes waiting for encryption and the encrypted bytes
    // waiting to leave count.
    void feedBody()
    {
        const auto* tls = qobject_cast<QSslSocket*>(m_socket);
        while (m_bodySent < m_body.size()
               && m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) < 2 * bodySlice) {
            const qsizetype size = std::min(bodySlice, m_body.size() - m_bodySent);
            m_socket->write(m_body.constData() + m_bodySent, size);
            m_bodySent += size;
        }
        // Frees the memory of a large body. m_bodySent keeps its value, so later signals find it
        // not below the now zero size and write nothing.
        if (m_bodySent >= m_body.size())
            m_body = QByteArray();
    }

    // The length comes from the body and is added to whatever headers the script lists. Without a
    // length only the end of the connection can end the body, hence "Connection: close" in that
    // case.
    static QByteArray head(const ScriptedResponse& response, bool withLength)
    {
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        if (withLength)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += withLength ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        return out;
    }

    // A reset rather than an orderly close: no linger, so the kernel sends RST.
    void reset()
    {
        // The option has to be set while the descriptor is still open, so before abort() closes
        // it. A socket that is already closed reports -1 and skips the option.
        const qintptr descriptor = m_socket->socketDescriptor();
        if (descriptor >= 0) {
            const linger noLinger{1, 0};
            ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        }
        m_socket->abort();
    }

    static inline const QByteArray chunk = QByteArray(64 * 1024, '7');
    static constexpr qsizetype bodySlice = 256 * 1024;

    QTcpSocket* m_socket;
    LoopbackHttpServer* m_owner;
    // Received bytes not yet cut into a request; it can hold the beginning of one between reads.
    QByteArray m_buffer;
    // What a trickled answer still has to send.
    QByteArray m_pending;
    QByteArray m_body; // of an answer, until all of it is handed to the socket
    qsizetype m_bodySent = 0;
    QTimer* m_timer = nullptr;
};

// Accepted sockets are children of this server, so deleting it also ends the connections still
// open.
class TlsCapableServer : public QTcpServer {
public:
    TlsCapableServer(bool tls, LoopbackHttpServer* owner)
        : m_tls(tls)
        , m_owner(owner)
    {
    }

    // Chain and key are read separately, and a file that cannot be opened leaves the previous
    // value in place. Both must be PEM, and the key RSA.
    void useCertificate(const QString& certificatePath, const QString& keyPath)
    {
        QFile certificate(certificatePath);
        QFile key(keyPath);
        if (certificate.open(QIODevice::ReadOnly))
            m_chain = QSslCertificate::fromData(certificate.readAll(), QSsl::Pem);
        if (key.open(QIODevice::ReadOnly))
            m_key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    }

protected:
    // Replaces Qt's queue of pending connections: the socket goes straight to a Connection. Chain
    // and key must be set before startServerEncryption(), as the handshake uses what the socket
    // holds then; this is also why a later certificate change does not reach open connections.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = nullptr;
        if (m_tls) {
            auto* ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(descriptor);
            ssl->setLocalCertificateChain(m_chain);
            ssl->setPrivateKey(m_key);
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        }
        // Owned by the socket, which it makes its parent.
        new Connection(socket, m_owner);
    }

private:
    bool m_tls;
    LoopbackHttpServer* m_owner;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
};

} // namespace

// An object living on the server thread, so that calls can be queued to that thread. It is the
// parent of the server, and deleting it deletes the server too.
class LoopbackHttpServer::Worker : public QObject {
public:
    TlsCapableServer* server = nullptr;
};

// Empty both for a missing header and for one sent without a value; hasHeader tells the two apart.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The braces fill status, headers and body in the order the struct declares them, so that order
// must not change. Behaviour and delays keep their defaults: answer at once.
ScriptedResponse ScriptedResponse::json(int status, const QByteArray& body)
{
    return {status, {{"Content-Type", "application/json"}}, body};
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray& body, const QByteArray& type)
{
    return {status, {{"Content-Type", type}}, body};
}

ScriptedResponse ScriptedResponse::redirect(int status, const QByteArray& location)
{
    return {status, {{"Location", location}}, {}};
}

// Works on a copy and combines with the other behaviours: trickling(200, body, 50).after(300)
// sends its head after 300 ms and the first byte 50 ms later.
ScriptedResponse ScriptedResponse::after(int ms) const
{
    ScriptedResponse delayed = *this;
    delayed.delayMs = ms;
    return delayed;
}

ScriptedResponse ScriptedResponse::stalled()
{
    ScriptedResponse response;
    response.behaviour = Behaviour::stall;
    return response;
}

ScriptedResponse ScriptedResponse::resettingMidBody(int status, const QByteArray& body)
{
    ScriptedResponse response = json(status, body);
    response.behaviour = Behaviour::resetMidBody;
    return response;
}

ScriptedResponse ScriptedResponse::trickling(int status, const QByteArray& body, int intervalMs)
{
    ScriptedResponse response = json(status, body);
    response.behaviour = Behaviour::trickle;
    response.trickleIntervalMs = intervalMs;
    return response;
}

// The body stays empty because the endless branch sends its own filler chunk.
ScriptedResponse ScriptedResponse::endlessBody(int status, const QByteArray& type)
{
    ScriptedResponse response = text(status, {}, type);
    response.behaviour = Behaviour::endless;
    return response;
}

// The paths are passed on for a plain server too, but its files are not opened.
LoopbackHttpServer::LoopbackHttpServer(Tls tls)
    : m_tls(tls)
{
    startThread(dataPath("test-server.pem"), dataPath("test-server.key"));
}

LoopbackHttpServer::LoopbackHttpServer(const QString& certificatePath, const QString& keyPath)
    : m_tls(Tls::on)
{
    startThread(certificatePath, keyPath);
}

// The server is created inside the queued call so that it and its sockets belong to the server
// thread, whose event loop serves them. Waiting on the semaphore keeps the captured reference
// valid and makes sure m_port is written before the constructor returns, so port() needs no lock.
void LoopbackHttpServer::startThread(const QString& certificatePath, const QString& keyPath)
{
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("loopback-http-server"));
    m_worker = new Worker();
    m_worker->moveToThread(m_thread);
    m_thread->start();
    QSemaphore ready;
    QMetaObject::invokeMethod(m_worker, [this, &ready, certificatePath, keyPath] {
        m_worker->server = new TlsCapableServer(m_tls == Tls::on, this);
        m_worker->server->setParent(m_worker);
        if (m_tls == Tls::on)
            m_worker->server->useCertificate(certificatePath, keyPath);
        // Port 0 lets the system pick a free one, so servers can run side by side. The certificate
        // is loaded before this, in time for the first connection.
        m_worker->server->listen(QHostAddress::LocalHost, 0);
        m_port = m_worker->server->serverPort();
        ready.release();
    });
    ready.acquire();
}

// A blocking queued call to the thread it is made from would deadlock, hence the two ways.
void LoopbackHttpServer::onServerThread(const std::function<void()>& work)
{
    // From a handler it runs at once; from elsewhere it has run on return,
    // so the next connection already sees its effect.
    if (QThread::currentThread() == m_thread)
        work();
    else
        QMetaObject::invokeMethod(m_worker, work, Qt::BlockingQueuedConnection);
}

void LoopbackHttpServer::useCertificate(const QString& certificatePath, const QString& keyPath)
{
    onServerThread([this, certificatePath, keyPath] { m_worker->server->useCertificate(certificatePath, keyPath); });
}

// Connections already accepted carry on, and origin() keeps naming the old port.
void LoopbackHttpServer::stopListening()
{
    onServerThread([this] { m_worker->server->close(); });
}

// Blocks until the server thread has deleted the worker, so it must not run from a handler, which
// would wait for itself. The deletion needs the event loop, so it comes before quit(), and the
// thread object goes only after wait().
LoopbackHttpServer::~LoopbackHttpServer()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QString LoopbackHttpServer::origin() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls == Tls::on ? u"https" : u"http").arg(m_port);
}

// The text is joined straight onto the port, so it has to start with "/".
QUrl LoopbackHttpServer::url(const QString& pathAndQuery) const
{
    return QUrl(origin() + pathAndQuery);
}

// A request already past its lookup in respond() still uses the handler it copied.
void LoopbackHttpServer::setHandler(Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
}

void LoopbackHttpServer::enqueue(const ScriptedResponse& response)
{
    QMutexLocker lock(&m_mutex);
    m_queue.append(response);
}

// Returns a copy, so the caller can go through it while the server records more.
QList<RecordedRequest> LoopbackHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int LoopbackHttpServer::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_requests.size());
}

// Queued answers and the handler stay.
void LoopbackHttpServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

// Runs on the server thread, so a slow handler holds up the other connections as well. Queued
// answers go first: with two queued and a handler set, the third request is the first to reach the
// handler.
ScriptedResponse LoopbackHttpServer::respond(const RecordedRequest& request)
{
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
        if (!m_queue.isEmpty())
            return m_queue.takeFirst();
        // Copied so that it can be called without the lock. The mutex is not recursive, and a
        // handler that calls enqueue() or requests() would otherwise deadlock.
        handler = m_handler;
    }
    if (handler)
        return handler(request);
    return ScriptedResponse::text(404, "no scripted answer");
}

QString LoopbackHttpServer::testCaPath()
{
    return dataPath("test-ca.pem");
}

QString LoopbackHttpServer::otherCaPath()
{
    return dataPath("other-ca.pem");
}

} // namespace halvane::test
