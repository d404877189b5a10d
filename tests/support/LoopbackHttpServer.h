#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QThread;

namespace halvane::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request exactly as it arrived on the wire.
struct RecordedRequest {
    QByteArray raw; // request line, headers and body, byte for byte
    QByteArray method;
    QByteArray target;  // the request target, for example "/oauth2/token"
    HeaderList headers; // in the order sent
    QByteArray body;

    QByteArray header(const QByteArray& name) const; // first of that name, case-insensitive
    bool hasHeader(const QByteArray& name) const;
};

struct ScriptedResponse {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    enum class Behaviour {
        answer,
        stall,              // reads the request, never answers
        closeWithoutAnswer, // closes the connection in an orderly way
        resetMidBody,       // announces the whole body, sends half, then resets (RST)
        trickle,            // the body one byte per trickleInterval
        endless,            // a body without length that never ends
    } behaviour = Behaviour::answer;
    int trickleIntervalMs = 1000;
    int delayMs = 0; // before any of the behaviour above starts

    // The same answer, after a wait (the connection stays open meanwhile).
    ScriptedResponse after(int ms) const;

    static ScriptedResponse json(int status, const QByteArray& body);
    static ScriptedResponse text(int status, const QByteArray& body, const QByteArray& type = "text/plain");
    static ScriptedResponse redirect(int status, const QByteArray& location);
    static ScriptedResponse stalled();
    static ScriptedResponse resettingMidBody(int status, const QByteArray& body);
    static ScriptedResponse trickling(int status, const QByteArray& body, int intervalMs);
    static ScriptedResponse endlessBody(int status, const QByteArray& type = "application/json");
};

// A real HTTP/1.1 server on 127.0.0.1, plain or TLS (with the test CA of
// tests/data), on a thread of its own so the client's event loop is never
// the server's. Answers come from a handler or from a queue, in order.
class LoopbackHttpServer {
public:
    enum class Tls { off, on };
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    explicit LoopbackHttpServer(Tls tls = Tls::off);
    // TLS with the given PEM certificate (chain) and key instead of the
    // shared test server's.
    LoopbackHttpServer(const QString& certificatePath, const QString& keyPath);
    ~LoopbackHttpServer();

    quint16 port() const { return m_port; }
    // "http(s)://127.0.0.1:<port>"
    QString origin() const;
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    void setHandler(Handler handler);
    void enqueue(const ScriptedResponse& response);
    QList<RecordedRequest> requests() const;
    int requestCount() const;
    void clearRequests();

    // Later connections get this certificate and key (PEM files); those
    // already open keep theirs.
    void useCertificate(const QString& certificatePath, const QString& keyPath);
    // Stops accepting: later connections are refused. Safe from a handler.
    void stopListening();

    // Paths of the test TLS material.
    static QString testCaPath();
    static QString otherCaPath();

    // For the server thread.
    ScriptedResponse respond(const RecordedRequest& request);

private:
    class Worker;
    void startThread(const QString& certificatePath, const QString& keyPath);
    void onServerThread(const std::function<void()>& work);
    Tls m_tls;
    quint16 m_port = 0;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    mutable QMutex m_mutex;
    Handler m_handler;
    QList<ScriptedResponse> m_queue;
    QList<RecordedRequest> m_requests;
};

} // namespace halvane::test
