#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

namespace halvane {

// The conversation between the application and its sign-in helper: one JSON
// object per line, UTF-8, on the helper's stdin and stdout, its member "type"
// naming the message. Nothing of it travels in the helper's arguments or
// environment, since the authorize URL carries the state and the code
// challenge. The messages are the structs below; encode() and the decoders
// are the only code that knows their keys. A member marked "?" may be absent.
//
// clang-format off
// <messages>
// Application -> helper, the first line (one of):
//   {"type":"signIn", "authorizeURL":text, "callbackScheme":text, "redirectURI":text, "extraCaFile":text, "ephemeral":bool, "parentWindow"?:decimal text, "parentGeometry"?:[x,y,w,h]}
//   {"type":"endSession", "logoutURL"?:text, "callbackScheme":text, "redirectURI":text, "extraCaFile":text}
// then at most:
//   {"type":"cancel"}
// Helper -> application, "ready" once the sheet is on screen, "alive" every heartbeatInterval
// while it is up, then exactly one of the others:
//   {"type":"ready", "engine"?:text}
//   {"type":"alive"}
//   {"type":"callback", "url":text}
//   {"type":"cancelled"}
//   {"type":"loadFailed", "detail":text}
//   {"type":"certificateRefused", "reason":text, "host":text}
//   {"type":"engineFailed", "detail":text}
//   {"type":"ended"}
// </messages>
// clang-format on
//
// Closing the helper's stdin means the application is gone; the helper exits
// after its answer.
namespace SignInHelperProtocol {

// Application -> helper.

// Show the sheet on the authorize page; it completes on the redirect address.
struct SignInRequest {
    QString authorizeURL{};
    QString callbackScheme{};
    QString redirectURI{}; // the whole address when the authorize URL names one, else "<scheme>:"
    QString extraCaFile{}; // absolute path of a PEM bundle, or empty
    bool ephemeral = false;
    std::optional<quint64> parentWindow{}; // X11 only: the window the sheet belongs to
    std::optional<QRect> parentGeometry{}; // that window's frame, to centre over
    bool operator==(const SignInRequest&) const = default;
};

// Visit the logout page unseen (when there is one), then forget the
// browser's stored sign-in. Answered with Ended.
struct EndSessionRequest {
    std::optional<QString> logoutURL{};
    QString callbackScheme{};
    QString redirectURI{}; // the logout return address
    QString extraCaFile{};
    bool operator==(const EndSessionRequest&) const = default;
};

// The application no longer wants an answer.
struct CancelRequest {
    bool operator==(const CancelRequest&) const = default;
};

using Request = std::variant<SignInRequest, EndSessionRequest, CancelRequest>;

// Helper -> application.

struct ReadyAnswer {
    // The browser engine that runs, for the application's diagnostics: a
    // library update changes it under the same build of the application.
    std::optional<QString> engine{};
    bool operator==(const ReadyAnswer&) const = default;
};
// The helper's sign of life while its sheet is up; not an answer.
struct AliveAnswer {
    bool operator==(const AliveAnswer&) const = default;
};
struct CallbackAnswer {
    QString url{};
    bool operator==(const CallbackAnswer&) const = default;
};
struct CancelledAnswer {
    bool operator==(const CancelledAnswer&) const = default;
};
struct LoadFailedAnswer {
    QString detail{};
    bool operator==(const LoadFailedAnswer&) const = default;
};
struct CertificateRefusedAnswer {
    QString reason{};
    QString host{};
    bool operator==(const CertificateRefusedAnswer&) const = default;
};
struct EngineFailedAnswer {
    QString detail{};
    bool operator==(const EngineFailedAnswer&) const = default;
};
struct EndedAnswer {
    bool operator==(const EndedAnswer&) const = default;
};

using Answer = std::variant<ReadyAnswer, AliveAnswer, CallbackAnswer, CancelledAnswer, LoadFailedAnswer,
                            CertificateRefusedAnswer, EngineFailedAnswer, EndedAnswer>;

// How often a helper whose sheet is up says "alive". A helper whose engine
// hangs, or that was stopped, falls silent: the application gives up on it
// after two missed beats (HelperSignInSheet::silenceDeadline).
constexpr std::chrono::seconds heartbeatInterval{2};

// No line of this conversation comes near it; a longer one is an error.
constexpr qsizetype maxLineLength = 64 * 1024;

// One line, with its newline.
QByteArray encode(const Request& request);
QByteArray encode(const Answer& answer);
// The message of one line (without its newline); none for anything that is
// not a JSON object whose "type" names a message of that direction. A member
// that is missing or of another kind reads as empty (false, absent).
std::optional<Request> decodeRequest(const QByteArray& line);
std::optional<Answer> decodeAnswer(const QByteArray& line);

// The scheme the engine must know before it starts; empty for a cancel.
QString callbackSchemeOf(const Request& request);

// One line per message, requests first, as the block between <messages> and
// </messages> above lists them, made from the structs' own keys.
QStringList describeMessages();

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
