#include "platform/BrowserLauncher.h"

#include "platform/SchedulerSlice.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace halvane {

namespace {

// An opener still running after this has handed the URL over: some
// xdg-open back-ends run the browser itself in the foreground and return
// only when it is closed.
constexpr int openerDeadlineMs = 15000;

bool insideFlatpak()
{
    return QFileInfo::exists(QStringLiteral("/.flatpak-info"));
}

// The portal answers for the sandbox; Qt passes it the URL over D-Bus.
class PortalBrowserLauncher : public BrowserLauncher {
protected:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

// QDesktopServices::openUrl answers yes as soon as xdg-open has started, even
// when it then finds no browser; the exit status is the honest answer.
class XdgOpenBrowserLauncher : public BrowserLauncher {
public:
    void open(const QUrl& url, Answer answer) override
    {
        // Parentless and deleted only once finished: deleting a QProcess
        // kills its child, which may be the browser itself.
        auto* process = new QProcess;
        process->setProgram(QStringLiteral("xdg-open"));
        SchedulerSlice::startWithDefaultSlice(*process);
        // The URL is xdg-open's argument by necessity. It carries the PKCE
        // challenge and the state, neither of which is a secret on its own.
        process->setArguments({url.toString(QUrl::FullyEncoded)});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        // Its failure line repeats the whole URL; the answer is its status.
        process->setStandardErrorFile(QProcess::nullDevice());

        auto pending = std::make_shared<Answer>(std::move(answer));
        auto reply = [pending](bool handedOver) {
            if (Answer once = std::exchange(*pending, nullptr))
                once(handedOver);
        };
        auto* deadline = new QTimer(process);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, process, [reply] { reply(true); });
        QObject::connect(process, &QProcess::finished, process,
                         [process, reply](int exitCode, QProcess::ExitStatus status) {
                             reply(status == QProcess::NormalExit && exitCode == 0);
                             process->deleteLater();
                         });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, reply](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return; // a crash or kill arrives through finished() too
            reply(false);
            process->deleteLater();
        });
        deadline->start(openerDeadlineMs);
        process->start();
    }
};

} // namespace

std::shared_ptr<BrowserLauncher> makeDesktopBrowserLauncher()
{
    if (insideFlatpak())
        return std::make_shared<PortalBrowserLauncher>();
    return std::make_shared<XdgOpenBrowserLauncher>();
}

} // namespace halvane
