/*
 * Builds the two presets, each pairing a body size with a deadline.
 */
#include "net/AnswerLimits.h"

namespace halvane {

using namespace std::chrono_literals;

AnswerLimits AnswerLimits::tokenEndpoint()
{
    return {1 * mebibyte, 90s};
}

AnswerLimits AnswerLimits::api()
{
    return {64 * mebibyte, 120s};
}

} // namespace halvane
