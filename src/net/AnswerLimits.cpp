#include "net/AnswerLimits.h"

#include <atomic>

namespace halvane {

namespace {

using namespace std::chrono_literals;

std::atomic<qint64> deadlineOverrideMs{0};

std::chrono::milliseconds deadlineOr(std::chrono::milliseconds documented)
{
    const qint64 ms = deadlineOverrideMs.load();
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
