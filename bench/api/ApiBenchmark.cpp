// Wall time of ApiClient::getRaw for bodies served from loopback, the longest
// time the main thread went without running its event loop meanwhile, and
// the time to cut the first 2000 characters of the body.
//   api_benchmark [runs]
#include "api/ApiClient.h"
#include "api/ApiExecutor.h"
#include "common/TextCut.h"
#include "net/HttpClient.h"

#include "support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace halvane;
using namespace halvane::test;

namespace {

// JSON-like text with multi-byte characters, so decoding is not pure ASCII.
QByteArray makeBody(qsizetype size)
{
    // The R"(...)" literal keeps its quotes unescaped, and the multi-byte characters make its size
    // in bytes larger than its count of characters. All sizes below are bytes.
    const QByteArray record =
        R"({"id":"INC-0001","title":"Überflutung Straße 12 – 🚒 crew dispatched","severity":"high"},)";
    QByteArray body = "[";
    // The condition reserves one byte for the closing bracket. The last append leaves body at no
    // more than size - 2 bytes, so at least one space of padding follows and the result is exactly
    // size bytes long.
    while (body.size() + record.size() + 1 < size)
        body += record;
    body += QByteArray(size - body.size() - 1, ' ');
    body += ']';
    return body;
}

// Largest gap between ticks of a 1 ms timer on the main thread.
class StallMeter {
public:
    StallMeter()
    {
        // Qt's default coarse timers may shift their ticks to group wakeups, which would show up
        // here as stalls that no code caused.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // A blocked event loop delivers its tick late, so the distance between two ticks is the
        // stall. With ticks at 3 ms and then 43 ms, m_longest becomes 40 ms, held in nanoseconds.
        // An idle loop still reads about 1 ms, not 0.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    // Resets everything, so one meter serves many measurements. With m_last at 0 and the clock
    // just started, the first gap counts from this call.
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        // The stretch since the last tick has to be added by hand. A stall that lasts until the
        // request completes has had no tick after it yet and would be lost.
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// What one request yields. The coroutine fills in status and characters, then measured() adds the
// two times. A status of -1 means the request threw.
struct Sample {
    double wallMs = 0;
    double stallMs = 0;
    int status = 0;
    qsizetype characters = 0;
};

// Runs one request to completion, timing the wall clock and the longest
// main-thread stall around it.
template <typename RunRequest>
Sample measured(StallMeter& meter, RunRequest&& run)
{
    QElapsedTimer wall;
    meter.start();
    wall.start();
    // waitFor turns a nested event loop until the task is done, and that loop is what lets the
    // meter's timer tick during the request. The meter starts before the wall clock and stops
    // after it is read, so its window covers the whole timed span.
    Sample sample = QCoro::waitFor(run());
    sample.wallMs = double(wall.nsecsElapsed()) / 1e6;
    sample.stallMs = meter.stopMs();
    return sample;
}

Sample fetchOnce(ApiExecutor& executor, const QUrl& base, StallMeter& meter, QString* bodyOut)
{
    ApiClient client(executor, base, [] { return std::optional<QString>(QStringLiteral("benchmark-token")); });
    // The coroutine reaches its captures through this lambda object, not through copies in its own
    // frame. The lambda must therefore be a named local that outlives the task, which holds
    // because measured() returns only after the task has finished.
    auto fetch = [&]() -> QCoro::Task<Sample> {
        Sample sample;
        try {
            const ApiClient::Result result = co_await client.getRaw(QStringLiteral("/api/incidents"), true);
            sample.status = result.statusCode;
            sample.characters = result.body.size();
            *bodyOut = result.body;
        } catch (const std::exception&) {
            // Turns the exception into a value that main can report along with the size that
            // failed.
            sample.status = -1;
        }
        co_return sample;
    };
    return measured(meter, fetch);
}

// The transport alone, to tell its share of a stall from the client's.
Sample sendOnce(HttpClient& http, const QUrl& url, StallMeter& meter)
{
    // Only the URL is set, and the body is left unread. The caller takes just the stall time from
    // this sample.
    auto send = [&]() -> QCoro::Task<Sample> {
        Sample sample;
        try {
            HttpRequest request;
            request.url = url;
            const HttpResponse response = co_await http.send(request);
            sample.status = response.statusCode;
        } catch (const std::exception&) {
            sample.status = -1;
        }
        co_return sample;
    };
    return measured(meter, send);
}

// Takes its list by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

double cutMicroseconds(const QString& text)
{
    constexpr int repetitions = 200;
    QElapsedTimer timer;
    // Adding up the sizes and testing the sum afterwards gives the calls a visible use, so the
    // optimizer cannot drop the loop being timed.
    qsizetype sink = 0;
    timer.start();
    for (int i = 0; i < repetitions; ++i)
        sink += firstCharacters(text, 2000).size();
    // Nanoseconds to microseconds, then per call: 400000 ns over 200 repetitions is 2 us.
    const double us = double(timer.nsecsElapsed()) / 1e3 / repetitions;
    if (sink == 42)
        std::puts("");
    return us;
}

} // namespace

// An exception that leaves main ends the run through terminate(), which is
// all a benchmark needs.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    QCoreApplication app(argc, argv);
    // toInt() gives 0 for text that is not a number, and max() raises that, like a negative count,
    // to one run.
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;

    struct Size {
        const char* label;
        qsizetype bytes;
    };
    const Size sizes[] = {{"1 KB", 1024}, {"1 MB", 1024 * 1024}, {"50 MB", 50 * 1024 * 1024}};

    StallMeter meter;
    ApiExecutor executor;
    HttpClient http;
    std::printf("ApiClient::getRaw over loopback HTTP, %d runs per size (median wall, worst stall)\n\n", runs);
    std::printf("%-7s %12s %15s %17s %19s %17s\n", "body", "characters", "getRaw wall ms", "getRaw stall ms",
                "send-only stall ms", "cut 2000 chars us");
    for (const Size& size : sizes) {
        LoopbackHttpServer server;
        const QByteArray body = makeBody(size.bytes);
        // The handler reads body by reference, so each request has to be over while body is in
        // scope. Each fetch and send below waits for its own answer before the loop moves on.
        server.setHandler([&body](const RecordedRequest&) { return ScriptedResponse::json(200, body); });
        QString text;
        fetchOnce(executor, QUrl(server.origin()), meter, &text); // warm-up: connection, allocator
        QList<double> walls;
        double worstStall = 0;
        double worstSendStall = 0;
        Sample last;
        for (int run = 0; run < runs; ++run) {
            last = fetchOnce(executor, QUrl(server.origin()), meter, &text);
            walls.append(last.wallMs);
            worstStall = std::max(worstStall, last.stallMs);
            // The bare send alternates with the full client call, so both worst cases come from
            // the same stretch of time and the same server.
            worstSendStall =
                std::max(worstSendStall, sendOnce(http, server.url(QStringLiteral("/api/incidents")), meter).stallMs);
        }
        if (last.status != 200) {
            std::fprintf(stderr, "request failed for %s (status %d)\n", size.label, last.status);
            return 1;
        }
        std::printf("%-7s %12lld %15.2f %17.2f %19.2f %17.1f\n", size.label, static_cast<long long>(last.characters),
                    median(walls), worstStall, worstSendStall, cutMicroseconds(text));
    }
    return 0;
}
