#pragma once

#include "api/ApiClient.h"
#include "net/HttpClient.h"

#include <QFuture>
#include <QObject>
#include <QThread>

#include <memory>

namespace halvane {

// Where the backend API's requests run: one thread of its own with its own
// event loop and HTTP client, so a large body arrives and is checked there
// while the main thread only waits on the result. Requests of different
// clients run side by side on it, as each is only ever waiting for the
// network between its steps. The application makes one for the run; it
// lives on the thread that makes it, which is the one that calls it. The
// thread starts with the first request (or prepare()): a signed-out window
// never needs it.
class ApiExecutor : public QObject {
    Q_OBJECT

public:
    explicit ApiExecutor(HttpClient::Options options = {}, QObject* parent = nullptr);
    // Stops the thread. A request still under way never resumes; it keeps
    // its reply and the client as they are until the process ends.
    ~ApiExecutor() override;

    // Sends the request there and checks the answer's body as strict UTF-8
    // as it arrives (the empty text when it is not valid UTF-8). The future
    // holds the result or the request's TransportError.
    QFuture<ApiClient::Result> run(HttpRequest request);
    // Starts the thread, its HTTP client and the TLS library without waiting
    // for any of it, for the requests a restored session is about to send.
    // Idempotent.
    void prepare();

    // Of the executor's HTTP client; read on any thread.
    const HttpClient::Options& options() const { return m_options; }

private:
    // Where work for the executor's thread goes; starts the thread.
    QObject* context();
    // Made on first use, on the executor's thread, and used there only.
    const std::shared_ptr<HttpClient>& client();

    const HttpClient::Options m_options;
    QThread m_thread;
    QObject m_context; // on m_thread: what runs there is queued to it
    std::shared_ptr<HttpClient> m_client;
};

} // namespace halvane
