#include "app/HalvaneDesktopApp.h"
#include "net/HttpClient.h"
#include "platform/Log.h"
#include "platform/SchedulerSlice.h"

#ifdef HALVANE_TEST_HOOKS
#include <QtGlobal>
#endif

int main(int argc, char** argv)
{
    // First, so that Qt's X11 event reader, started with the application
    // object, inherits it; the API's thread gives it up again.
    halvane::SchedulerSlice::askShortSlice();
    halvane::installQtMessageHandler();
    halvane::HttpClient::Options http;
#ifdef HALVANE_TEST_HOOKS
    // Test builds only (halvane-desktop-test): a trickling server fails in
    // seconds. The installed program reads no such variable.
    if (const int deadlineMs = qEnvironmentVariableIntValue("HALVANE_TEST_ANSWER_DEADLINE_MS"); deadlineMs > 0)
        http.answerDeadline = std::chrono::milliseconds(deadlineMs);
#endif
    return halvane::HalvaneDesktopApp::run(argc, argv, http);
}
