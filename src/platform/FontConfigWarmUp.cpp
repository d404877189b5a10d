#include "platform/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <QtGlobal>

#include <future>

namespace halvane::FontConfigWarmUp {

namespace {

// Destroyed at exit, when it waits for the thread: the process does not end
// while fontconfig reads.
std::future<void>& reading()
{
    static std::future<void> future;
    return future;
}

} // namespace

bool environmentStaysWhileQtStarts()
{
    return !qEnvironmentVariableIsSet("DESKTOP_STARTUP_ID")
           && !qEnvironmentVariableIsSet("QT_XCB_FORCE_SOFTWARE_OPENGL");
}

void start()
{
    if (!reading().valid())
        reading() = std::async(std::launch::async, [] { FcInit(); });
}

bool finish(std::chrono::milliseconds deadline)
{
    return !reading().valid() || reading().wait_for(deadline) == std::future_status::ready;
}

} // namespace halvane::FontConfigWarmUp
