#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <coroutine>
#include <exception>
#include <memory>

namespace halvane {

// One-shot resumption handle of a suspended sign-in. The sign-in creates it,
// hands it to whoever will finish the work (a sheet's completion, the bridge's
// callback task) and then suspends on it with `co_await continuation->wait()`.
// It is resumed exactly once, with success or an error; the error is rethrown
// where the sign-in awaits. A second resume is a programming error: it asserts
// in debug builds and is ignored otherwise, so a stray callback can never wake
// a sign-in twice. The waiting coroutine always continues on the main thread,
// from the event loop, so the code that resumes never runs the rest of the
// sign-in inside its own stack frame.
class SignInContinuation : public std::enable_shared_from_this<SignInContinuation> {
public:
    static std::shared_ptr<SignInContinuation> create()
    {
        return std::shared_ptr<SignInContinuation>(new SignInContinuation());
    }

    SignInContinuation(const SignInContinuation&) = delete;
    SignInContinuation& operator=(const SignInContinuation&) = delete;

    // Both answer whether this call resumed the handle (false: it already was).
    bool resume() { return finish(nullptr); }
    bool resume(std::exception_ptr error)
    {
        Q_ASSERT_X(error, "SignInContinuation::resume", "an error resume needs an error");
        return finish(std::move(error));
    }

    bool isResumed() const { return m_resumed; }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<SignInContinuation> continuation)
            : m_continuation(std::move(continuation))
        {
        }
        bool await_ready() const noexcept { return m_continuation->m_resumed; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept
        {
            Q_ASSERT_X(!m_continuation->m_waiter, "SignInContinuation", "awaited twice");
            m_continuation->m_waiter = waiter;
        }
        void await_resume() const
        {
            if (m_continuation->m_error)
                std::rethrow_exception(m_continuation->m_error);
        }

    private:
        std::shared_ptr<SignInContinuation> m_continuation;
    };

    // The awaiter keeps the handle alive for as long as the sign-in waits.
    Awaiter wait() { return Awaiter(shared_from_this()); }

private:
    SignInContinuation() = default;

    bool finish(std::exception_ptr error)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() != app->thread()) {
            // Everything about the handle happens on the main thread.
            QMetaObject::invokeMethod(
                app, [self = shared_from_this(), error]() { self->finish(error); }, Qt::QueuedConnection);
            return true;
        }
        if (m_resumed) {
            Q_ASSERT_X(false, "SignInContinuation", "resumed twice");
            return false;
        }
        m_resumed = true;
        m_error = std::move(error);
        if (m_waiter)
            scheduleWaiter();
        return true;
    }

    void scheduleWaiter()
    {
        std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr);
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [waiter]() { waiter.resume(); }, Qt::QueuedConnection);
        } else {
            waiter.resume();
        }
    }

    bool m_resumed = false;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

} // namespace halvane
