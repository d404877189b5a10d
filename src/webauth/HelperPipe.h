#pragma once

#include "platform/SignInHelperProtocol.h"

#include <QObject>

#include <chrono>
#include <optional>

class QSocketNotifier;

namespace halvane {

// The helper's end of the conversation: requests come on the stdin it was
// started with, answers go to that stdout, one JSON object a line
// (SignInHelperProtocol).
class HelperPipe : public QObject {
    Q_OBJECT

public:
    // Moves both ends of the conversation to close-on-exec descriptors of
    // the helper's own and points fd 0 and 1 at /dev/null, so that no
    // process the engine starts (zygote, renderers, utilities) holds a
    // descriptor that reaches the application. Call before anything starts
    // a process; false when the descriptors could not be moved, in which
    // case the engine must not start. fd 2 becomes a pipe of the helper's
    // own too, relayed to the one it was started with.
    static bool makeChannelPrivate();

    // Reads the first request before the application object exists (the
    // engine needs the callback scheme then). Waits at most the deadline;
    // what follows the first line stays for the pipe to read later.
    static std::optional<SignInHelperProtocol::Request> readFirstRequest(std::chrono::milliseconds deadline);

    explicit HelperPipe(QObject* parent = nullptr);

    // Writes one line; when the application is gone the helper ends.
    static void send(const SignInHelperProtocol::Answer& message);

Q_SIGNALS:
    void messageReceived(const SignInHelperProtocol::Request& message);
    // stdin closed, or the application wrote nonsense: it is gone or lost.
    void closed();

private:
    void readAvailable();

    QSocketNotifier* m_notifier = nullptr;
    bool m_closed = false;
};

} // namespace halvane
