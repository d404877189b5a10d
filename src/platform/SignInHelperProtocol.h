#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace halvane {

// The conversation between the application and its sign-in helper: one JSON
// object per line, UTF-8, on the helper's stdin and stdout. Nothing of it
// travels in the helper's arguments or environment, since the authorize URL
// carries the state and the code challenge.
//
// Application -> helper, first line (one of):
//   {"type":"signIn", "authorizeURL", "redirectURI", "extraCaFile",
//    "ephemeral", "parentWindow" (X11 window id, decimal text), "parentGeometry" [x,y,w,h]}
//   {"type":"endSession", "logoutURL" (may be absent), "redirectURI" (the logout return address), "extraCaFile"}
// and later, at most: {"type":"cancel"}. Closing stdin means the application is gone.
//
// Helper -> application: {"type":"ready","engine"} once the sheet is on screen
// ("engine": the browser engine's versions, for the diagnostics), then
// exactly one answer, after which it exits:
//   {"type":"callback","url"} | {"type":"cancelled"} | {"type":"loadFailed","detail"}
//   | {"type":"certificateRefused","reason","host"} | {"type":"engineFailed","detail"}
//   | {"type":"ended"} (the end of an endSession run)
namespace SignInHelperProtocol {

// No line of this conversation comes near it; a longer one is an error.
constexpr qsizetype maxLineLength = 64 * 1024;

QByteArray encode(const QJsonObject& message);
// The message of one line (without its newline); none for anything that is
// not a JSON object with a text "type".
std::optional<QJsonObject> decode(const QByteArray& line);

// Splits a byte stream into lines, refusing any longer than maxLineLength.
class LineBuffer {
public:
    void append(const QByteArray& bytes);
    // The next complete line, without its newline.
    std::optional<QByteArray> takeLine();
    // True once a line grew past the limit; the buffer then takes nothing more.
    bool overflowed() const { return m_overflowed; }

private:
    QByteArray m_pending;
    bool m_overflowed = false;
};

// Where the sheet's persistent browser profile lives:
// "<XDG data>/halvane-desktop/webengine". The application looks only at
// whether it exists; the helper owns what is inside.
QString profileStoragePath();

} // namespace SignInHelperProtocol

} // namespace halvane
