#pragma once

#include "config/DesktopConfiguration.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace halvane {

// The addresses of the hosted sign-in: the authorize page, the web app's
// native-login page and return address, the token endpoint and the logout
// page. Pure: each is built from its arguments alone, and none when the
// configuration cannot make a valid one.
std::optional<QUrl> authorizeURL(const DesktopConfiguration& config, const QString& challenge, const QString& state);
QString returnAddress(const QUrl& webAppBase);
std::optional<QUrl> nativeLoginURL(const QUrl& webAppBase, const QString& challenge, const QString& state,
                                   const QString& redirectUri);
std::optional<QUrl> cognitoTokenURL(const DesktopConfiguration& config);
std::optional<QUrl> logoutURL(const DesktopConfiguration& config);
// base + "/" + component, keeping any path the base has; never a directory.
QUrl appendingPathComponent(const QUrl& base, const QString& component);

} // namespace halvane
