#pragma once

#include <QUrl>

#include <functional>
#include <memory>

namespace halvane {

// Opens a URL in the user's default browser. The answer says whether the URL
// was handed to a browser, nothing more.
class BrowserLauncher {
public:
    using Answer = std::function<void(bool handedOver)>;

    virtual ~BrowserLauncher() = default;

    // Asks for the URL to be opened. `answer` (which may be empty) runs
    // exactly once on the calling thread: from inside this call, or later
    // from the event loop when the opener has to be waited for. The default
    // answers at once with openUrl().
    virtual void open(const QUrl& url, Answer answer)
    {
        const bool handedOver = openUrl(url);
        if (answer)
            answer(handedOver);
    }

protected:
    // For launchers that know the answer at once.
    virtual bool openUrl(const QUrl&) { return false; }
};

// The desktop's opener: xdg-open as a child process whose exit status is the
// answer, or, inside a Flatpak sandbox, the desktop portal.
std::shared_ptr<BrowserLauncher> makeDesktopBrowserLauncher();

} // namespace halvane
