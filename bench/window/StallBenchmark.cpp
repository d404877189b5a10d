// The GUI thread's longest stall in the running app while "Fetch preview
// (authorized)" loads a 50 MB answer over HTTPS, shows its start and, on the
// next fetch, replaces it. Measured from outside, as the desktop sees it: a
// _NET_WM_PING round trip every 2 ms to the app's window, each answered by its
// GUI thread, so the longest round trip is the longest time that thread was
// busy. Run by bench/window/stall.sh (Xvfb, a private bus with a keyring).
//   stall_benchmark <halvane-desktop> <fetches> <incidents tab x,y> <fetch button x,y> [body MB] [screenshot dir]
// A small body (say 0.001 MB) gives the same figure for the screen's own work
// alone: the progress indicator, the text, the repaints.
#include "X11Probe.h"

#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <csignal>

using namespace halvane::test;

namespace {

// JSON-like text with multi-byte characters, so decoding is not pure ASCII.
QByteArray makeBody(qsizetype size)
{
    const QByteArray record = R"({"id":"INC-0001","title":"Überflutung Straße 12 – 🚒 crew dispatched","severity":"high"},)";
    QByteArray body = "[";
    body.reserve(size);
    while (body.size() + record.size() + 1 < size)
        body += record;
    body += QByteArray(size - body.size() - 1, ' ');
    body += ']';
    return body;
}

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

bool parsePoint(const char* text, int& x, int& y)
{
    return std::sscanf(text, "%d,%d", &x, &y) == 2;
}

// Pings for `durationMs`; the longest round trip (a missing answer counts as
// the whole wait).
double worstPing(bench::X11Probe& probe, bench::Window window, double durationMs)
{
    double worst = 0;
    const double end = bench::nowMs() + durationMs;
    while (bench::nowMs() < end) {
        const double sent = bench::nowMs();
        const std::optional<double> rtt = probe.pingMs(window, 2000);
        worst = std::max(worst, rtt.value_or(2000));
        const double next = sent + 2;
        while (bench::nowMs() < next) {
        }
    }
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <halvane-desktop> <fetches> <tab x,y> <button x,y> [screenshot dir]\n", argv[0]);
        return 2;
    }
    const QString binary = QString::fromLocal8Bit(argv[1]);
    const int fetches = std::max(1, std::atoi(argv[2]));
    int tabX = 0, tabY = 0, buttonX = 0, buttonY = 0;
    if (!parsePoint(argv[3], tabX, tabY) || !parsePoint(argv[4], buttonX, buttonY))
        return 2;
    const double bodyMB = argc > 5 ? std::atof(argv[5]) : 50;
    const QString shots = argc > 6 ? QString::fromLocal8Bit(argv[6]) : QString();

    const auto bodyBytes = qsizetype(bodyMB * (1 << 20));
    const QByteArray incidents = makeBody(bodyBytes);
    LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
    server.setHandler([&incidents](const RecordedRequest& request) {
        if (request.target == "/api/incidents")
            return ScriptedResponse::json(200, incidents);
        if (request.target == "/api/me")
            return ScriptedResponse::json(200, R"({"sub":"bench"})");
        return ScriptedResponse::json(200, R"({"status":"ok"})");
    });
    if (!storeIdToken()) {
        std::fprintf(stderr, "could not store the id token (is the keyring running?)\n");
        return 1;
    }

    QTemporaryDir resources;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HALVANE_RESOURCES_DIR"), resources.path());
    environment.insert(QStringLiteral("API_BASE_URL"), server.origin() + u'/');
    environment.insert(QStringLiteral("COGNITO_DOMAIN"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    environment.insert(QStringLiteral("COGNITO_CLIENT_ID"), QStringLiteral("bench"));
    environment.insert(QStringLiteral("HALVANE_EXTRA_CA_CERTS"), LoopbackHttpServer::testCaPath());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(binary, {});
    if (!app.waitForStarted(10000)) {
        std::fprintf(stderr, "could not start %s\n", argv[1]);
        return 1;
    }

    bench::X11Probe probe;
    const std::optional<bench::Window> window = probe.waitForWindow(pid_t(app.processId()), 20000);
    if (!window) {
        std::fprintf(stderr, "no window of the app appeared\n");
        return 1;
    }
    // Start-up first (the dashboard's checks), then the window at rest.
    worstPing(probe, *window, 3000);
    const double idle = worstPing(probe, *window, 2000);
    if (!shots.isEmpty())
        probe.savePpm(*window, qPrintable(shots + QStringLiteral("/dashboard.ppm")));
    probe.click(*window, tabX, tabY);
    worstPing(probe, *window, 1000);

    std::vector<double> stalls;
    int missed = 0;
    for (int fetch = 0; fetch < fetches; ++fetch) {
        const int before = server.requestCount();
        probe.click(*window, buttonX, buttonY);
        const double worst = worstPing(probe, *window, 3000);
        if (server.requestCount() == before) {
            ++missed;
            continue;
        }
        stalls.push_back(worst);
        std::printf("fetch %2d: worst GUI-thread stall %.2f ms\n", fetch + 1, worst);
        std::fflush(stdout);
    }
    if (!shots.isEmpty())
        probe.savePpm(*window, qPrintable(shots + QStringLiteral("/incidents.ppm")));
    app.terminate();
    app.waitForFinished(5000);

    if (stalls.empty()) {
        std::fprintf(stderr, "no fetch reached the server: the clicks missed (tab %d,%d, button %d,%d)\n", tabX, tabY,
                     buttonX, buttonY);
        return 1;
    }
    std::printf("\n%g MB answer over HTTPS, %zu fetches (%d missed): worst GUI-thread stall per fetch, ms\n", bodyMB,
                stalls.size(), missed);
    std::printf("median %.2f  min %.2f  max %.2f   (window at rest, 2 s: %.2f)\n", bench::median(stalls),
                *std::min_element(stalls.begin(), stalls.end()), *std::max_element(stalls.begin(), stalls.end()), idle);
    return 0;
}
