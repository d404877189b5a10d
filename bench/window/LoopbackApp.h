#pragma once

// The real app against a loopback HTTPS API of the test suites, with a
// signed-in session in the keyring: what the window benchmarks that press
// "Fetch preview (authorized)" start.

#include "support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

namespace bench {

// JSON-like text with multi-byte characters, so the answer is not pure ASCII.
QByteArray makeIncidentsBody(qsizetype size);

// The first arguments of a benchmark that fetches:
//   <halvane-desktop> <fetches> <incidents tab x,y> <fetch button x,y>
struct FetchCommand {
    QString binary;
    int fetches = 1;
    int tabX = 0, tabY = 0, buttonX = 0, buttonY = 0;
    // Nothing, with the usage on stderr, when they do not parse; `more` names
    // the arguments that may follow.
    static std::optional<FetchCommand> parse(int argc, char** argv, const char* more = "");
};

class LoopbackApp {
public:
    // Serves `incidents` at /api/incidents and short answers elsewhere.
    explicit LoopbackApp(QByteArray incidents);

    // Stores an id token valid for an hour and starts the app; false, with a
    // message on stderr, when either fails.
    bool start(const QString& binary);
    void stop();
    qint64 pid() const { return m_process.processId(); }
    int requestCount() const { return m_server.requestCount(); }

private:
    QByteArray m_incidents;
    halvane::test::LoopbackHttpServer m_server;
    QTemporaryDir m_resources;
    QProcess m_process;
};

} // namespace bench
