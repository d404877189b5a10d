/*
 * Runs the desktop app against an HTTPS server inside the benchmark process. The constructor sets
 * up the server's answers, and start() puts a session token in the keyring before it launches the
 * app with an environment that points it at that server. The token has to be there first, so that
 * the app can find a session when it starts.
 */
#include "LoopbackApp.h"

#include "support/TestSupport.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace halvane::test;

namespace bench {

namespace {

// The token goes through standard input, which keeps it off the command line. Closing the channel
// gives the tool the end of input it waits for.
bool storeIdToken()
{
    const qint64 exp = QDateTime::currentSecsSinceEpoch() + 3600;
    const QString token = makeJwt("{\"sub\":\"bench\",\"exp\":" + QByteArray::number(exp) + "}");
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=Halvane id_token"), QStringLiteral("service"),
                QStringLiteral("org.halvane.Desktop.auth"), QStringLiteral("account"), QStringLiteral("id_token")});
    tool.write(token.toUtf8());
    tool.closeWriteChannel();
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

} // namespace

// Whole records are added while they leave room for the closing bracket, then spaces fill the gap,
// so the body has exactly the size asked for. A size of 10 fits no record and gives a bracket, 8
// spaces and a bracket; below 2 the result is still the 2 brackets.
QByteArray makeIncidentsBody(qsizetype size)
{
    const QByteArray record =
        R"({"id":"INC-0001","title":"Überflutung Straße 12 – 🚒 crew dispatched","severity":"high"},)";
    QByteArray body = "[";
    body.reserve(size);
    while (body.size() + record.size() + 1 < size)
        body += record;
    body += QByteArray(std::max<qsizetype>(size - body.size() - 1, 0), ' ');
    body += ']';
    return body;
}

std::optional<FetchCommand> FetchCommand::parse(int argc, char** argv, const char* more)
{
    FetchCommand command;
    // The count is tested first, so argv[3] and argv[4] are read only when they exist.
    if (argc < 5 || std::sscanf(argv[3], "%d,%d", &command.tabX, &command.tabY) != 2
        || std::sscanf(argv[4], "%d,%d", &command.buttonX, &command.buttonY) != 2) {
        std::fprintf(stderr, "usage: %s <halvane-desktop> <fetches> <tab x,y> <button x,y>%s\n", argv[0], more);
        return std::nullopt;
    }
    command.binary = QString::fromLocal8Bit(argv[1]);
    // Text that is not a number reads as 0 and becomes 1, so callers can divide by the number of
    // fetches.
    command.fetches = std::max(1, std::atoi(argv[2]));
    return command;
}

LoopbackApp::LoopbackApp(QByteArray incidents)
    : m_incidents(std::move(incidents))
    , m_server(LoopbackHttpServer::Tls::on)
{
    // The handler reads m_incidents through this. The member is declared before the server, so it
    // is built earlier and destroyed later.
    m_server.setHandler([this](const RecordedRequest& request) {
        if (request.target == "/api/incidents")
            return ScriptedResponse::json(200, m_incidents);
        if (request.target == "/api/me")
            return ScriptedResponse::json(200, R"({"sub":"bench"})");
        return ScriptedResponse::json(200, R"({"status":"ok"})");
    });
}

bool LoopbackApp::start(const QString& binary)
{
    if (!storeIdToken()) {
        std::fprintf(stderr, "could not store the id token (is the keyring running?)\n");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HALVANE_RESOURCES_DIR"), m_resources.path());
    environment.insert(QStringLiteral("API_BASE_URL"), m_server.origin() + u'/');
    environment.insert(QStringLiteral("COGNITO_DOMAIN"), QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
    environment.insert(QStringLiteral("COGNITO_CLIENT_ID"), QStringLiteral("bench"));
    environment.insert(QStringLiteral("HALVANE_EXTRA_CA_CERTS"), LoopbackHttpServer::testCaPath());
    // An inherited platform choice such as offscreen would leave no window on the X server for the
    // benchmark to find.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(binary, {});
    // This only confirms that the process runs; its window may appear later.
    if (!m_process.waitForStarted(10000)) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(binary));
        return false;
    }
    return true;
}

void LoopbackApp::stop()
{
    m_process.terminate();
    m_process.waitForFinished(5000);
}

} // namespace bench
