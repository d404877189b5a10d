#include "net/AnswerLimits.h"

#include <atomic>

namespace halvane {

namespace {

using namespace std::chrono_literals;

std::atomic<qint64> deadlineOverrideMs{-1};

std::chrono::milliseconds deadlineOr(std::chrono::milliseconds documented)
{
    qint64 ms = deadlineOverrideMs.load();
    if (ms < 0) {
        bool ok = false;
        const qint64 fromEnvironment = qEnvironmentVariableIntValue("HALVANE_TEST_ANSWER_DEADLINE_MS", &ok);
        ms = ok && fromEnvironment > 0 ? fromEnvironment : 0;
        qint64 unset = -1;
        deadlineOverrideMs.compare_exchange_strong(unset, ms);
        ms = deadlineOverrideMs.load();
    }
    return ms > 0 ? std::chrono::milliseconds(ms) : documented;
}

} // namespace

AnswerLimits AnswerLimits::tokenEndpoint()
{
    return {1 * mebibyte, deadlineOr(90s)};
}

AnswerLimits AnswerLimits::api()
{
    return {64 * mebibyte, deadlineOr(120s)};
}

void AnswerLimits::setDeadlineForTesting(std::chrono::milliseconds deadline)
{
    deadlineOverrideMs.store(deadline.count());
}

} // namespace halvane
