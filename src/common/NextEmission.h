#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>

namespace halvane {

// co_await nextEmission(object, &Class::signal): resumes once, from the event
// loop, after the next emission of the signal. qCoro() on a signal queues one
// resumption per emission until the first is delivered, so a signal emitted
// twice in a row (a restore that ends and another that starts) resumes the
// waiter a second time, after its frame may be gone. Here the connection is
// single-shot: at most one resumption is ever queued.
// As with qCoro(), an object destroyed before it emits never resumes the
// waiter; an object destroyed after it emitted still does.
template <typename Object, typename Signal>
class NextEmission {
public:
    NextEmission(Object* object, Signal signal)
        : m_object(object)
        , m_signal(signal)
    {
    }

    bool await_ready() const noexcept { return m_object.isNull(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        QObject::connect(
            m_object.data(), m_signal, m_object.data(),
            [waiter](auto&&...) { QTimer::singleShot(0, [waiter] { waiter.resume(); }); },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}

private:
    QPointer<Object> m_object;
    Signal m_signal;
};

template <typename Object, typename Signal>
NextEmission<Object, Signal> nextEmission(Object* object, Signal signal)
{
    return NextEmission<Object, Signal>(object, signal);
}

} // namespace halvane
