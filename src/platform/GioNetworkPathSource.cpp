#include "platform/NetworkPathSource.h"

#include "common/AppIdentity.h"
#include "platform/Log.h"

#include <gio/gio.h>
#include <pthread.h>

#include <mutex>

namespace halvane {

namespace {

// GLib keeps the whole name for itself. The kernel keeps 15 bytes, and GLib
// 2.74 hands the long name to pthread_setname_np, which refuses it, so the
// thread sets its kernel name itself: the first 15 bytes, "org.halvane.Des",
// cut the way Qt and later GLib cut names.
QByteArray networkThreadName()
{
    return (appIdentifier() + QStringLiteral(".network")).toUtf8();
}

// The process-wide default monitor emits in the main context that was the
// thread default when it was first made. Asked for here before this thread
// pushes its own context, it binds to the global default context like in any
// GLib program, and tells which type GIO chose (honouring
// GIO_USE_NETWORK_MONITOR).
GType defaultMonitorType()
{
    return G_OBJECT_TYPE(g_network_monitor_get_default());
}

// A monitor of that type of this thread's own, made with this thread's
// context as the thread default, so its signals are emitted here.
GNetworkMonitor* createMonitorInThreadContext(GType type, QString* failure)
{
    GError* error = nullptr;
    gpointer instance = g_initable_new(type, nullptr, &error, nullptr);
    if (!instance) {
        *failure = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
        g_clear_error(&error);
        return nullptr;
    }
    return G_NETWORK_MONITOR(instance);
}

class GioNetworkPathSource final : public NetworkPathSource {
public:
    ~GioNetworkPathSource() override { cancel(); }

    void start(Handler handler) override
    {
        {
            std::lock_guard lock(m_handlerMutex);
            m_handler = std::move(handler);
        }
        std::lock_guard lock(m_lifecycleMutex);
        if (m_thread || m_cancelled)
            return;
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = g_thread_new(networkThreadName().constData(), &GioNetworkPathSource::run, this);
    }

    void cancel() override
    {
        GThread* thread = nullptr;
        {
            std::lock_guard lock(m_lifecycleMutex);
            m_cancelled = true;
            thread = std::exchange(m_thread, nullptr);
            if (thread) {
                // Quitting from inside the loop's own context cannot race the
                // loop starting to run: the source waits there until it does.
                GSource* quit = g_idle_source_new();
                g_source_set_callback(
                    quit,
                    [](gpointer loop) -> gboolean {
                        g_main_loop_quit(static_cast<GMainLoop*>(loop));
                        return G_SOURCE_REMOVE;
                    },
                    m_loop, nullptr);
                g_source_attach(quit, m_context);
                g_source_unref(quit);
            }
        }
        if (!thread)
            return;
        g_thread_join(thread);
        g_main_loop_unref(std::exchange(m_loop, nullptr));
        g_main_context_unref(std::exchange(m_context, nullptr));
        std::lock_guard lock(m_handlerMutex);
        m_handler = nullptr;
    }

private:
    static gpointer run(gpointer data)
    {
        static_cast<GioNetworkPathSource*>(data)->runLoop();
        return nullptr;
    }

    void runLoop()
    {
        pthread_setname_np(pthread_self(), networkThreadName().left(15).constData());
        const GType type = defaultMonitorType();
        g_main_context_push_thread_default(m_context);

        QString failure;
        GNetworkMonitor* monitor = createMonitorInThreadContext(type, &failure);
        if (monitor) {
            const gulong handlerId =
                g_signal_connect(monitor, "network-changed", G_CALLBACK(&GioNetworkPathSource::onNetworkChanged), this);
            // The platform's first report: the state at start, so a machine
            // that starts offline does not show online until something moves.
            deliver(g_network_monitor_get_network_available(monitor));
            g_main_loop_run(m_loop);
            g_signal_handler_disconnect(monitor, handlerId);
            g_object_unref(monitor);
        } else {
            // Reachability is advisory: the app goes on showing "online".
            Logger(appIdentifier(), QStringLiteral("network"))
                .error(QStringLiteral("network monitor unavailable: %{public}s"), {LogArgument::publicText(failure)});
            g_main_loop_run(m_loop);
        }

        g_main_context_pop_thread_default(m_context);
    }

    static void onNetworkChanged(GNetworkMonitor* monitor, gboolean available, gpointer data)
    {
        Q_UNUSED(monitor);
        static_cast<GioNetworkPathSource*>(data)->deliver(available);
    }

    void deliver(gboolean available)
    {
        std::lock_guard lock(m_handlerMutex);
        if (m_handler)
            m_handler(available ? NetworkPathStatus::satisfied : NetworkPathStatus::unsatisfied);
    }

    std::mutex m_lifecycleMutex;
    std::mutex m_handlerMutex; // held while the handler runs, so replacing it waits for a running call
    Handler m_handler;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GThread* m_thread = nullptr;
    bool m_cancelled = false;
};

} // namespace

std::unique_ptr<NetworkPathSource> makeGioNetworkPathSource()
{
    return std::make_unique<GioNetworkPathSource>();
}

} // namespace halvane
