#include "platform/BrowserLauncher.h"

#include <QDesktopServices>

namespace halvane {

namespace {
class DesktopBrowserLauncher : public BrowserLauncher {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};
} // namespace

std::shared_ptr<BrowserLauncher> makeDesktopBrowserLauncher()
{
    return std::make_shared<DesktopBrowserLauncher>();
}

} // namespace halvane
