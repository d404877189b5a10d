#include "webauth/HelperPipe.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace halvane {

namespace {

// Where the conversation runs: stdin and stdout until makeChannelPrivate().
int requestDescriptor = STDIN_FILENO;
int answerDescriptor = STDOUT_FILENO;

SignInHelperProtocol::LineBuffer& input()
{
    static SignInHelperProtocol::LineBuffer buffer;
    return buffer;
}

// One read of stdin into the line buffer: false at end of file or error.
bool readSome()
{
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(requestDescriptor, chunk, sizeof chunk);
        if (n > 0) {
            input().append(QByteArray(chunk, n));
            return !input().overflowed();
        }
        if (n < 0 && (errno == EINTR))
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

// Writes all of it; false once the reader has gone.
bool writeAll(int descriptor, const char* data, qsizetype size)
{
    for (qsizetype written = 0; written < size;) {
        const ssize_t n = ::write(descriptor, data + written, static_cast<size_t>(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// The engine's processes write their diagnostics to fd 2, which reaches the
// application's log. They get a pipe of the helper's own there instead, and
// a thread copies what arrives on to the application: a renderer then holds
// nothing of the application's. Best effort: where a descriptor cannot be
// made, fd 2 stays as it was.
void relayDiagnostics()
{
    const int application = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int ends[2];
    if (application < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        if (application >= 0)
            ::close(application);
        return;
    }
    if (::dup2(ends[1], STDERR_FILENO) != STDERR_FILENO) {
        ::close(ends[0]);
        ::close(ends[1]);
        ::close(application);
        return;
    }
    ::close(ends[1]);
    std::thread([from = ends[0], to = application] {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(from, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (!writeAll(to, chunk, n))
                return; // the application is gone; nobody reads any more
        }
    }).detach();
}

} // namespace

bool HelperPipe::makeChannelPrivate()
{
    const int requests = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const bool moved = requests >= 0 && answers >= 0 && nothing >= 0 && ::dup2(nothing, STDIN_FILENO) == STDIN_FILENO
                       && ::dup2(nothing, STDOUT_FILENO) == STDOUT_FILENO;
    if (nothing > STDERR_FILENO)
        ::close(nothing);
    if (!moved)
        return false;
    requestDescriptor = requests;
    answerDescriptor = answers;
    relayDiagnostics();
    return true;
}

std::optional<SignInHelperProtocol::Request> HelperPipe::readFirstRequest(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (const std::optional<QByteArray> line = input().takeLine())
            return SignInHelperProtocol::decodeRequest(*line);
        if (input().overflowed())
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{requestDescriptor, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !readSome())
            return std::nullopt;
    }
}

HelperPipe::HelperPipe(QObject* parent)
    : QObject(parent)
    , m_notifier(new QSocketNotifier(requestDescriptor, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &HelperPipe::readAvailable);
    // Lines that came with the first one are delivered once the loop runs.
    QTimer::singleShot(0, this, [this] {
        while (const std::optional<QByteArray> line = input().takeLine()) {
            if (const std::optional<SignInHelperProtocol::Request> message = SignInHelperProtocol::decodeRequest(*line))
                Q_EMIT messageReceived(*message);
        }
    });
}

void HelperPipe::readAvailable()
{
    if (m_closed)
        return;
    const bool open = readSome();
    while (const std::optional<QByteArray> line = input().takeLine()) {
        if (const std::optional<SignInHelperProtocol::Request> message = SignInHelperProtocol::decodeRequest(*line))
            Q_EMIT messageReceived(*message);
    }
    if (!open || input().overflowed()) {
        m_closed = true;
        m_notifier->setEnabled(false);
        Q_EMIT closed();
    }
}

void HelperPipe::send(const SignInHelperProtocol::Answer& message)
{
    const QByteArray line = SignInHelperProtocol::encode(message);
    if (!writeAll(answerDescriptor, line.constData(), line.size()))
        ::_exit(0); // nobody is listening any more
}

} // namespace halvane
