/*
 * Words the errors of a web sign-in for the user and holds the process-wide default session
 * factory. Getter and setter reach that one slot under the same mutex, and the getter returns null
 * until a factory has been set.
 */
#include "platform/WebAuthSession.h"

#include <mutex>

namespace halvane {

QString WebAuthSessionError::localizedDescription() const
{
    QString text;
    switch (m_code) {
    case canceledLogin:
        text = QStringLiteral("The sign-in window was closed.");
        break;
    case presentationContextInvalid:
        text = QStringLiteral("The sign-in window could not be shown over the application window.");
        break;
    case engineFailed:
        text = QStringLiteral("The embedded browser failed.");
        break;
    case pageLoadFailed:
        text = QStringLiteral("The sign-in page could not be loaded.");
        break;
    case certificateRefused:
        if (m_host.isEmpty())
            text = QStringLiteral("The sign-in page's certificate was refused.");
        else
            text = QStringLiteral("The certificate of %1 was refused.").arg(m_host);
        break;
    }
    if (!m_detail.isEmpty())
        text += u' ' + m_detail;
    return text;
}

namespace {
std::mutex factoryMutex;
// Call with factoryMutex held: the returned reference gives unguarded access to the shared
// pointer.
std::shared_ptr<WebAuthSessionFactory>& factorySlot()
{
    static std::shared_ptr<WebAuthSessionFactory> factory;
    return factory;
}
} // namespace

// The caller gets its own share of the factory, so one that is replaced meanwhile lives on until
// that caller lets go.
std::shared_ptr<WebAuthSessionFactory> defaultWebAuthSessionFactory()
{
    std::lock_guard lock(factoryMutex);
    return factorySlot();
}

void setDefaultWebAuthSessionFactory(std::shared_ptr<WebAuthSessionFactory> factory)
{
    std::lock_guard lock(factoryMutex);
    factorySlot() = std::move(factory);
}

} // namespace halvane
