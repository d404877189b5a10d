#include "platform/SchedulerSlice.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <thread>

using namespace halvane;
using namespace Qt::Literals::StringLiterals;

namespace {

// The calling thread's slice as the kernel shows it, in nanoseconds; none on
// kernels that do not show it.
std::optional<qint64> sliceOfThisThread()
{
    QFile sched(u"/proc/thread-self/sched"_s);
    if (!sched.open(QIODevice::ReadOnly))
        return std::nullopt;
    static const QRegularExpression line(uR"(^se\.slice\s*:\s*(\d+)\s*$)"_s, QRegularExpression::MultilineOption);
    const QRegularExpressionMatch found = line.match(QString::fromLatin1(sched.readAll()));
    if (!found.hasMatch())
        return std::nullopt;
    return found.captured(1).toLongLong();
}

int niceOfThisThread()
{
    return ::getpriority(PRIO_PROCESS, ::gettid());
}

// Runs `body` on a thread of its own, so that what it changes stays there.
template <typename Body>
void onAThreadOfItsOwn(Body body)
{
    std::thread(body).join();
}

} // namespace

class SchedulerSliceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A user who started the application niced keeps it so: the request
    // carries the thread's nice value back (another would need privilege,
    // and the call would fail). An idle-policy thread is left alone.
    void niceValueAndPolicyStay()
    {
        bool shortAsked = false, defaultAsked = false;
        int niceAfterShort = 0, niceAfterDefault = 0;
        bool idleAsked = true;
        int idlePolicy = -1;
        onAThreadOfItsOwn([&] {
            QCOMPARE(::setpriority(PRIO_PROCESS, ::gettid(), 3), 0);
            shortAsked = SchedulerSlice::askShortSlice();
            niceAfterShort = niceOfThisThread();
            defaultAsked = SchedulerSlice::askDefaultSlice();
            niceAfterDefault = niceOfThisThread();
        });
        QVERIFY(shortAsked);
        QVERIFY(defaultAsked);
        QCOMPARE(niceAfterShort, 3);
        QCOMPARE(niceAfterDefault, 3);

        onAThreadOfItsOwn([&] {
            const sched_param none{};
            QCOMPARE(::sched_setscheduler(0, SCHED_IDLE, &none), 0);
            idleAsked = SchedulerSlice::askShortSlice();
            idlePolicy = ::sched_getscheduler(0);
        });
        QVERIFY(!idleAsked);
        QCOMPARE(idlePolicy, SCHED_IDLE);
    }

    // The slice asked for is the one the kernel uses, threads started
    // afterwards have it too, and the default comes back when asked.
    void shortSliceIsInheritedAndGivenBack()
    {
        std::optional<qint64> before, asked, inherited, givenBack;
        onAThreadOfItsOwn([&] {
            before = sliceOfThisThread();
            SchedulerSlice::askShortSlice();
            asked = sliceOfThisThread();
            onAThreadOfItsOwn([&] {
                inherited = sliceOfThisThread();
                SchedulerSlice::askDefaultSlice();
                givenBack = sliceOfThisThread();
            });
        });
        if (!before)
            QSKIP("this kernel does not show a thread's slice");
        const qint64 wanted = std::chrono::nanoseconds(SchedulerSlice::shortSlice).count();
        if (asked != wanted && asked == before)
            QSKIP("this kernel keeps the same slice for every thread");
        QCOMPARE(asked, wanted);
        QCOMPARE(inherited, wanted);
        QCOMPARE(givenBack, before);
    }

    // A program started by a thread with the short slice (the GUI thread
    // starting the sign-in helper or xdg-open) runs with the default one.
    void startedProgramsHaveTheDefaultSlice()
    {
        const std::optional<qint64> before = sliceOfThisThread();
        if (!before)
            QSKIP("this kernel does not show a thread's slice");
        QByteArray childSched;
        bool finished = false;
        onAThreadOfItsOwn([&] {
            SchedulerSlice::askShortSlice();
            QProcess child;
            child.setProgram(u"cat"_s);
            child.setArguments({u"/proc/self/sched"_s});
            SchedulerSlice::startWithDefaultSlice(child);
            child.start();
            finished = child.waitForFinished(10000);
            childSched = child.readAllStandardOutput();
        });
        QVERIFY(finished);
        static const QRegularExpression line(uR"(^se\.slice\s*:\s*(\d+)\s*$)"_s, QRegularExpression::MultilineOption);
        const QRegularExpressionMatch found = line.match(QString::fromLatin1(childSched));
        QVERIFY2(found.hasMatch(), childSched.constData());
        QCOMPARE(found.captured(1).toLongLong(), *before);
    }
};

QTEST_GUILESS_MAIN(SchedulerSliceTest)
#include "SchedulerSliceTest.moc"
