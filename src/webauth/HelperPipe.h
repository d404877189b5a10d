#pragma once

#include "platform/SignInHelperProtocol.h"

#include <QObject>

#include <chrono>
#include <optional>

class QSocketNotifier;

namespace halvane {

// The helper's end of the conversation: requests on stdin, answers on
// stdout, one JSON object a line (SignInHelperProtocol).
class HelperPipe : public QObject {
    Q_OBJECT

public:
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
