#include "common/NextEmission.h"

#include <QCoroTask>
#include <QTest>

#include <memory>

using namespace halvane;

class Emitter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed(bool value);
};

namespace {

QCoro::Task<> countResumptions(Emitter* emitter, std::shared_ptr<int> resumed)
{
    co_await nextEmission(emitter, &Emitter::changed);
    ++*resumed;
}

} // namespace

class NextEmissionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A signal emitted twice before the waiter runs (a restore that ends and
    // a new one that starts) resumes it once: its frame is gone after that.
    void twoEmissionsResumeTheWaiterOnce()
    {
        Emitter emitter;
        auto resumed = std::make_shared<int>(0);
        countResumptions(&emitter, resumed);
        QCOMPARE(*resumed, 0);
        Q_EMIT emitter.changed(false);
        Q_EMIT emitter.changed(true);
        QCOMPARE(*resumed, 0); // from the event loop, not inside the emission
        QTRY_COMPARE(*resumed, 1);
        QTest::qWait(50);
        QCOMPARE(*resumed, 1);
    }

    // An object that emitted and then went away still resumes its waiter.
    void emitterGoneAfterItsSignal()
    {
        auto emitter = std::make_unique<Emitter>();
        auto resumed = std::make_shared<int>(0);
        countResumptions(emitter.get(), resumed);
        Q_EMIT emitter->changed(true);
        emitter.reset();
        QTRY_COMPARE(*resumed, 1);
    }
};

QTEST_GUILESS_MAIN(NextEmissionTest)
#include "NextEmissionTest.moc"
