// halvane-sign-in: the sign-in helper program, the only one that runs the
// browser engine. The application starts it for one sheet (or one hidden
// logout visit) and talks to it over stdin and stdout.
#include "common/AppIdentity.h"
#include "platform/CoreDumps.h"
#include "platform/Log.h"
#include "webauth/EngineEnvironment.h"
#include "webauth/HelperPipe.h"
#include "webauth/SignInHelper.h"

#include <QApplication>

#include <sys/prctl.h>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#ifdef HALVANE_SIGN_IN_TEST_CONTROL
#include "SignInTestControl.h"
#endif

using namespace halvane;

int main(int argc, char** argv)
{
    Q_UNUSED(argc)
    installQtMessageHandler();
    // The page it shows takes the user's password; nothing of it goes into a
    // core file. The engine's own processes inherit the zero core size.
    if (!disableCoreDumps())
        std::perror("halvane-sign-in: could not keep this process out of core dumps");
    // An application that died without closing the pipe still takes its
    // sheet with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        return 0;
    EngineEnvironment::clean();

    // The callback scheme must be known to the engine before the application
    // object exists, so the request is read first.
    const std::optional<QJsonObject> request = HelperPipe::readFirstRequest(std::chrono::seconds(10));
    if (!request) {
        HelperPipe::send({{QStringLiteral("type"), QStringLiteral("engineFailed")},
                          {QStringLiteral("detail"), QCoreApplication::translate("SignInHelper", "The sign-in helper got no request it understands.")}});
        return 2;
    }
    EngineEnvironment::registerCallbackScheme(request->value(QStringLiteral("callbackScheme")).toString());

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Only the program's name: Qt hands the engine every argument it is given.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("halvane-desktop"));
    QApplication::setApplicationDisplayName(QStringLiteral("Halvane"));
    QApplication::setDesktopFileName(appIdentifier());
    QApplication::setQuitOnLastWindowClosed(false);

    SignInHelper helper(*request);
#ifdef HALVANE_SIGN_IN_TEST_CONTROL
    SignInTestControl control(helper);
#endif
    helper.start();
    return application.exec();
}
