#include "api/NetworkPathMonitor.h"
#include "platform/NetworkPathSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace halvane;

Q_DECLARE_METATYPE(halvane::NetworkPathStatus)
Q_DECLARE_METATYPE(QList<halvane::NetworkPathStatus>)
Q_DECLARE_METATYPE(QList<bool>)

namespace {

// The seam a test feeds statuses into. Updates are delivered from a thread of
// their own, as the real source does.
struct FakeSourceState {
    std::mutex mutex;
    NetworkPathSource::Handler handler;
    int startCalls = 0;
    bool cancelled = false;

    void deliverFromOtherThread(NetworkPathStatus status)
    {
        std::thread([this, status] {
            std::lock_guard lock(mutex);
            if (handler)
                handler(status);
        }).join();
    }
};

class FakePathSource final : public NetworkPathSource {
public:
    explicit FakePathSource(std::shared_ptr<FakeSourceState> state)
        : m_state(std::move(state))
    {
    }
    void start(Handler handler) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->handler = std::move(handler);
        ++m_state->startCalls;
    }
    void cancel() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->cancelled = true;
        m_state->handler = nullptr;
    }

private:
    std::shared_ptr<FakeSourceState> m_state;
};

QList<bool> spiedValues(const QSignalSpy& spy)
{
    QList<bool> values;
    for (const QList<QVariant>& arguments : spy)
        values.append(arguments.value(0).toBool());
    return values;
}

const QByteArray networkThreadComm = "org.halvane.Des";

int threadsNamed(const QByteArray& name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

// Records what the real source delivers, from its thread.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    QList<NetworkPathStatus> statuses;
    QByteArray threadName;
    pid_t threadId = 0;

    NetworkPathSource::Handler handler()
    {
        return [this](NetworkPathStatus status) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(mutex);
            statuses.append(status);
            threadName = name;
            threadId = gettid();
            changed.notify_all();
        };
    }

    bool waitForCount(qsizetype count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return statuses.size() >= count; });
    }
};

} // namespace

class NetworkPathMonitorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsOnline();
    void statusMapping_data();
    void statusMapping();
    void updatesArriveOnTheMonitorThread();
    void secondStartKeepsOneHandler();
    void updateInFlightWhenDestroyedIsDropped();
    void destructionCancelsTheSource();
    void gioSourceThreadIsNamedAndStopsCleanly();
    void gioSourceInNetworkNamespaceWithoutRoute();
};

void NetworkPathMonitorTest::startsOnline()
{
    auto state = std::make_shared<FakeSourceState>();
    NetworkPathMonitor monitor(std::make_unique<FakePathSource>(state));
    QVERIFY(monitor.isOnline());
    monitor.start();
    QCOMPARE(state->startCalls, 1);
    QCoreApplication::processEvents();
    QVERIFY(monitor.isOnline());
}

void NetworkPathMonitorTest::statusMapping_data()
{
    QTest::addColumn<QList<NetworkPathStatus>>("updates");
    QTest::addColumn<QList<bool>>("announced");

    using S = NetworkPathStatus;
    QTest::newRow("satisfied") << QList<S>{S::satisfied} << QList<bool>{true};
    QTest::newRow("unsatisfied") << QList<S>{S::unsatisfied} << QList<bool>{false};
    QTest::newRow("requires connection") << QList<S>{S::requiresConnection} << QList<bool>{false};
    QTest::newRow("two identical updates notify twice")
        << QList<S>{S::satisfied, S::satisfied} << QList<bool>{true, true};
    QTest::newRow("offline twice") << QList<S>{S::unsatisfied, S::unsatisfied} << QList<bool>{false, false};
    QTest::newRow("in order, last stands")
        << QList<S>{S::unsatisfied, S::satisfied, S::requiresConnection, S::satisfied, S::unsatisfied}
        << QList<bool>{false, true, false, true, false};
}

void NetworkPathMonitorTest::statusMapping()
{
    QFETCH(QList<NetworkPathStatus>, updates);
    QFETCH(QList<bool>, announced);

    auto state = std::make_shared<FakeSourceState>();
    NetworkPathMonitor monitor(std::make_unique<FakePathSource>(state));
    QSignalSpy spy(&monitor, &NetworkPathMonitor::isOnlineChanged);
    monitor.start();
    for (NetworkPathStatus status : updates)
        state->deliverFromOtherThread(status);

    QTRY_COMPARE(spy.size(), announced.size());
    QCoreApplication::processEvents();
    QCOMPARE(spiedValues(spy), announced);
    QCOMPARE(monitor.isOnline(), announced.last());
}

void NetworkPathMonitorTest::updatesArriveOnTheMonitorThread()
{
    auto state = std::make_shared<FakeSourceState>();
    NetworkPathMonitor monitor(std::make_unique<FakePathSource>(state));
    QThread* seenOn = nullptr;
    bool valueWhenAnnounced = true;
    connect(&monitor, &NetworkPathMonitor::isOnlineChanged, this, [&](bool) {
        seenOn = QThread::currentThread();
        valueWhenAnnounced = monitor.isOnline();
    });
    monitor.start();
    state->deliverFromOtherThread(NetworkPathStatus::unsatisfied);
    QTRY_VERIFY(seenOn != nullptr);
    QCOMPARE(seenOn, QThread::currentThread());
    QVERIFY(!valueWhenAnnounced); // assigned before observers hear of it
}

void NetworkPathMonitorTest::secondStartKeepsOneHandler()
{
    auto state = std::make_shared<FakeSourceState>();
    NetworkPathMonitor monitor(std::make_unique<FakePathSource>(state));
    QSignalSpy spy(&monitor, &NetworkPathMonitor::isOnlineChanged);
    monitor.start();
    monitor.start();
    QCOMPARE(state->startCalls, 1);
    state->deliverFromOtherThread(NetworkPathStatus::unsatisfied);
    QTRY_COMPARE(spy.size(), 1);
    QTest::qWait(20);
    QCOMPARE(spy.size(), 1);
}

void NetworkPathMonitorTest::updateInFlightWhenDestroyedIsDropped()
{
    auto state = std::make_shared<FakeSourceState>();
    auto* monitor = new NetworkPathMonitor(std::make_unique<FakePathSource>(state));
    QPointer<NetworkPathMonitor> watch(monitor);
    int announcements = 0;
    connect(monitor, &NetworkPathMonitor::isOnlineChanged, this, [&](bool) { ++announcements; });
    monitor->start();

    // Posted to the main thread but not yet run when the monitor goes.
    state->deliverFromOtherThread(NetworkPathStatus::unsatisfied);
    state->deliverFromOtherThread(NetworkPathStatus::satisfied);
    delete monitor;
    QVERIFY(watch.isNull());
    QCoreApplication::processEvents();
    QTest::qWait(20);
    QCOMPARE(announcements, 0);
    // The source lives on (the test holds it); a late update finds no handler.
    state->deliverFromOtherThread(NetworkPathStatus::unsatisfied);
    QCoreApplication::processEvents();
    QCOMPARE(announcements, 0);
}

void NetworkPathMonitorTest::destructionCancelsTheSource()
{
    auto state = std::make_shared<FakeSourceState>();
    {
        NetworkPathMonitor monitor(std::make_unique<FakePathSource>(state));
        monitor.start();
        QVERIFY(!state->cancelled);
    }
    QVERIFY(state->cancelled);
    QVERIFY(!state->handler);
}

void NetworkPathMonitorTest::gioSourceThreadIsNamedAndStopsCleanly()
{
    Deliveries first;
    Deliveries second;
    std::unique_ptr<NetworkPathSource> source = makeGioNetworkPathSource();
    source->start(first.handler());
    // The state at start is the first report.
    QVERIFY2(first.waitForCount(1), "no first report from the GIO monitor");
    QCOMPARE(first.threadName, networkThreadComm);
    const QString task = QStringLiteral("/proc/self/task/%1").arg(first.threadId);
    QVERIFY(QFile::exists(task));

    // A second start replaces the handler and keeps the one thread.
    source->start(second.handler());
    QVERIFY(QFile::exists(task));

    // The thread is joined when cancel() returns; the kernel may list its
    // entry a moment longer.
    source->cancel();
    QTRY_VERIFY(!QFile::exists(task));
    source->cancel(); // idempotent
    source.reset();
    QCOMPARE(first.statuses.size(), 1);
}

// Root can give the probe a network namespace of its own: only a loopback
// interface, no default route. The probe then adds and removes one.
void NetworkPathMonitorTest::gioSourceInNetworkNamespaceWithoutRoute()
{
    if (geteuid() != 0)
        QSKIP("needs root to create a network namespace (unshare -n); the real GIO source is not tested here");
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        QSKIP("needs unshare (util-linux) and ip (iproute2) to give the GIO source a network namespace");

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The netlink back-end reads the namespace's own routes; NetworkManager,
    // if the host runs one, would describe the host instead.
    environment.insert(QStringLiteral("GIO_USE_NETWORK_MONITOR"), QStringLiteral("netlink"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--network-namespace-probe")});
    QVERIFY(probe.waitForFinished(60000));
    const QByteArray output = probe.readAllStandardOutput();
    const QByteArray errors = probe.readAllStandardError();
    if (!output.contains("probe started"))
        QSKIP(
            qPrintable(QStringLiteral("could not create a network namespace: %1").arg(QString::fromLocal8Bit(errors))));
    QVERIFY2(probe.exitCode() == 0, (output + errors).constData());
    QCOMPARE(output, QByteArray("probe started\n"
                                "without route: offline\n"
                                "with default route: online\n"
                                "route removed: offline\n"
                                "thread stopped\n"));
}

namespace {

bool runIp(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

// Waits for the next announcement and names its value.
QByteArray nextAnnouncement(QSignalSpy& spy)
{
    const qsizetype seen = spy.size();
    QElapsedTimer timer;
    timer.start();
    while (spy.size() == seen && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (spy.size() == seen)
        return "no update";
    return spy.last().value(0).toBool() ? "online" : "offline";
}

int runNetworkNamespaceProbe(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("probe started\n");
    std::fflush(stdout);
    int status = 0;
    {
        NetworkPathMonitor monitor;
        QSignalSpy spy(&monitor, &NetworkPathMonitor::isOnlineChanged);
        monitor.start();
        std::printf("without route: %s\n", nextAnnouncement(spy).constData());
        if (!runIp({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")})
            || !runIp({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("dev"),
                       QStringLiteral("lo")}))
            status = 1;
        // GIO may report an intermediate change (the link coming up) first.
        QByteArray value = nextAnnouncement(spy);
        if (value == "offline")
            value = nextAnnouncement(spy);
        std::printf("with default route: %s\n", value.constData());
        if (!runIp({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default"), QStringLiteral("dev"),
                    QStringLiteral("lo")}))
            status = 1;
        std::printf("route removed: %s\n", nextAnnouncement(spy).constData());
    }
    QElapsedTimer reaped;
    reaped.start();
    while (threadsNamed(networkThreadComm) != 0 && reaped.elapsed() < 2000)
        QThread::msleep(10);
    std::printf("%s\n", threadsNamed(networkThreadComm) == 0 ? "thread stopped" : "thread still running");
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--network-namespace-probe") == 0)
        return runNetworkNamespaceProbe(1, argv);
    QCoreApplication app(argc, argv);
    NetworkPathMonitorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "NetworkPathMonitorTest.moc"
