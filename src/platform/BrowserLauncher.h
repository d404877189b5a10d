#pragma once

#include <QUrl>

#include <memory>

namespace halvane {

// Opens a URL in the user's default browser. The answer says whether the URL
// was handed to a browser, nothing more.
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    virtual bool openUrl(const QUrl& url) = 0;
};

// QDesktopServices::openUrl: xdg-open, or the desktop portal inside a sandbox.
std::shared_ptr<BrowserLauncher> makeDesktopBrowserLauncher();

} // namespace halvane
