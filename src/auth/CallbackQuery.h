#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace halvane {

// Reading a sign-in's return address. Items are taken in their order,
// percent-decoded, and the first of a name counts; "+" stays a plus.
struct CallbackError {
    QString error;
    std::optional<QString> description;
};

std::optional<CallbackError> callbackError(const QUrl& url);
std::optional<QString> callbackState(const QUrl& url);
std::optional<QString> callbackCode(const QUrl& url);
// The scheme the sheet watches for: the redirect URI's, else the app's identifier.
QString callbackURLScheme(const QString& redirectURI);

} // namespace halvane
