// halvane-sign-in: the sign-in helper program, the only one that runs the
// browser engine. The application starts it for one sheet (or one hidden
// logout visit) and talks to it over the stdin and stdout it was started
// with, which it keeps to itself.
#include "common/AppIdentity.h"
#include "platform/ApplicationStyle.h"
#include "platform/CoreDumps.h"
#include "platform/FontConfigWarmUp.h"
#include "platform/Log.h"
#include "platform/Translations.h"
#include "webauth/EngineEnvironment.h"
#include "webauth/HelperPipe.h"
#include "webauth/SheetAuthorities.h"
#include "webauth/SignInHelper.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef HALVANE_SIGN_IN_TEST_CONTROL
#include "SignInTestControl.h"
#endif

using namespace halvane;

int main(int argc, char** argv)
{
    Q_UNUSED(argc)
    // The browser profile holds the sign-in's cookies: whatever the engine
    // writes is the user's alone.
    ::umask(077);
    installQtMessageHandler();
    // The page it shows takes the user's password; nothing of it goes into a
    // core file. The engine's own processes inherit the zero core size; the
    // helper becomes non-dumpable once the engine's zygote runs (below), not
    // before, or the zygote gets no sandbox.
    if (!zeroCoreSizeLimit())
        std::perror("halvane-sign-in: could not keep this process out of core dumps");
    // An application that died without closing the pipe still takes its
    // sheet with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        return 0;
    EngineEnvironment::clean();
    EngineEnvironment::drawWithoutGraphicsDriver();
    EngineEnvironment::isolateUserCertificateDatabase(EngineEnvironment::engineHomeFolder());
    // The engine reads the font configuration on this thread when it starts:
    // read on another while the request arrives and Qt starts. Only then:
    // the environment changes again before the engine starts.
    const bool readsFontsAhead = FontConfigWarmUp::environmentStaysWhileQtStarts();
    if (readsFontsAhead)
        FontConfigWarmUp::start();
    // Every process the engine starts inherits fd 0 and 1; none may reach
    // the application's end of the pipe, where a renderer could write an
    // answer of its own.
    if (!HelperPipe::makeChannelPrivate()) {
        std::perror("halvane-sign-in: could not make the answer channel private");
        return 2;
    }
    // Asked while the request travels and the application object starts; a
    // desktop without assistive technology answers at once.
    const std::shared_future<bool> accessibility = EngineEnvironment::askDesktopAccessibility();

    // The callback scheme must be known to the engine before the application
    // object exists, so the request is read first.
    const std::optional<SignInHelperProtocol::Request> request = HelperPipe::readFirstRequest(std::chrono::seconds(10));
    if (!request) {
        HelperPipe::send(SignInHelperProtocol::EngineFailedAnswer{
            QCoreApplication::translate("SignInHelper", "The sign-in helper got no request it understands.")});
        return 2;
    }
    EngineEnvironment::registerCallbackScheme(SignInHelperProtocol::callbackSchemeOf(*request));
    QString systemCaDirectory = SheetAuthorities::systemDirectory();
#ifdef HALVANE_SIGN_IN_TEST_CONTROL
    // Tests never let the sheet read this machine's certificate store.
    systemCaDirectory = qEnvironmentVariable("HALVANE_TEST_SYSTEM_CA_DIR", QStringLiteral("/nonexistent"));
#endif
    // Read while the application object starts: the page's first
    // certificate is judged against them, and the sheet does not wait.
    std::future<std::unique_ptr<ExtraCaVerifier>> extraAuthorities =
        std::async(std::launch::async, [sources = SignInHelper::authoritySources(*request, systemCaDirectory)] {
            return std::make_unique<ExtraCaVerifier>(sources);
        });

    // Only the program's name: Qt hands the engine every argument it is given.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    if (readsFontsAhead && !FontConfigWarmUp::finish(std::chrono::seconds(5)))
        std::fputs("halvane-sign-in: reading the font configuration takes long\n", stderr);
    QApplication::setApplicationName(QStringLiteral("halvane-desktop"));
    // The application's catalogues and Qt's own, as the application loads
    // them: the sheet speaks the desktop's language too.
    Translations::install(application);
    QApplication::setApplicationDisplayName(QStringLiteral("Halvane"));
    QApplication::setDesktopFileName(appIdentifier());
    QApplication::setQuitOnLastWindowClosed(false);
    // Cancel's icon comes from the desktop's icon theme through Qt's image
    // plugins: it loads as the sheet is first painted, not while the sheet
    // is built and the engine waits behind it.
    QApplication::setStyle(new ApplicationStyle({QStyle::SP_DialogCancelButton}));
    // The engine reads its switches when it starts, with the helper's first
    // browser profile: the question has had the application object's start
    // to be answered.
    EngineEnvironment::enableRendererAccessibilityIfWanted(accessibility, std::chrono::milliseconds(250));

    SignInHelper helper(*request, extraAuthorities.get());
#ifdef HALVANE_SIGN_IN_TEST_CONTROL
    SignInTestControl control(helper);
#endif
    helper.start();
    // The engine, and with it its zygotes, started with the helper's first
    // browser profile: a non-dumpable parent could not have set up the
    // zygote's user namespace. Every later engine process comes from a
    // zygote, so from here on the helper keeps what it holds (the authorize
    // URL, the callback's code) from debuggers and crash reporters.
    if (!makeNonDumpable())
        std::perror("halvane-sign-in: could not keep this process out of core dumps");
    return application.exec();
}
