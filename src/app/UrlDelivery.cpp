/*
 * Makes the first process the owner of a session-bus name and turns a later launch into one
 * blocking D-Bus call to that owner. claimOrForward decides which role this process has, and its
 * result tells the caller to carry on or to exit. In the process that carries on, URLs from the
 * bus and from its own command line both end in urlOpened. A receiver may destroy this object
 * while handling a signal, so the emitting loops check a QPointer before each URL.
 */
#include "app/UrlDelivery.h"

#include "app/UrlDeliveryAdaptor.h"
#include "common/AppIdentity.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QPointer>

namespace halvane {

namespace {
// A running instance that does not answer within this is treated as stuck.
constexpr int forwardTimeoutMs = 10000;
} // namespace

UrlDelivery::UrlDelivery(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Being a child frees the adaptor with this object and is also how ExportAdaptors finds it at
    // registration.
    new UrlDeliveryAdaptor(this);
}

UrlDelivery::~UrlDelivery()
{
    // The name goes before the object, the reverse of claiming, so callers never find the name
    // without its interface.
    if (m_primary && m_bus.isConnected())
        m_bus.interface()->unregisterService(busName());
    if (m_exported)
        m_bus.unregisterObject(objectPath());
}

QVariantMap UrlDelivery::platformDataFromEnvironment()
{
    QVariantMap data;
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!wayland.isEmpty())
        data.insert(QStringLiteral("activation-token"), wayland);
    const QString x11 = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!x11.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), x11);
    return data;
}

QString UrlDelivery::activationToken(const QVariantMap& platformData)
{
    // Order is preference: with both keys present the Wayland token wins, and an empty or
    // non-string value falls through to the next key.
    for (const QString& key : {QStringLiteral("activation-token"), QStringLiteral("desktop-startup-id")}) {
        const QVariant value = platformData.value(key);
        // Sent as a D-Bus variant holding a string; anything else is not a token.
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
            return value.toString();
    }
    return {};
}

std::optional<int> UrlDelivery::claimOrForward(const QStringList& urls)
{
    m_message.clear();
    if (!m_bus.isConnected()) {
        m_message = QStringLiteral("No D-Bus session bus; running without single-instance URL delivery.");
        return std::nullopt;
    }
    // The object goes up before the name, so a forward that races the claim
    // never finds the name without the interface behind it.
    if (!m_exported)
        m_exported = m_bus.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors);
    if (!m_exported) {
        m_message = QStringLiteral("Could not export %1 on the session bus.").arg(objectPath());
        return std::nullopt;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        busName(), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // With DontQueueService, a name already taken still gives a valid reply, just not
    // ServiceRegistered, and that case ends in forward().
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_primary = true;
        return std::nullopt;
    }
    m_bus.unregisterObject(objectPath());
    m_exported = false;
    // A failed call does not show that another instance exists, so the process carries on alone
    // instead of exiting.
    if (!reply.isValid()) {
        m_message = QStringLiteral("Could not claim %1 on the session bus: %2").arg(busName(), reply.error().message());
        return std::nullopt;
    }
    return forward(urls);
}

std::optional<int> UrlDelivery::forward(const QStringList& urls)
{
    QDBusMessage call;
    if (urls.isEmpty()) {
        call = QDBusMessage::createMethodCall(busName(), objectPath(), interfaceName(), QStringLiteral("Activate"));
        call << platformDataFromEnvironment();
    } else {
        call = QDBusMessage::createMethodCall(busName(), objectPath(), interfaceName(), QStringLiteral("Open"));
        call << urls << platformDataFromEnvironment();
    }
    // Blocks without running the event loop; a timeout also comes back as an ErrorMessage, so a
    // stuck instance gives exit code 1.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, forwardTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_message = QStringLiteral("Halvane Desktop is already running but did not accept the request: %1 (%2)")
                        .arg(reply.errorMessage(), reply.errorName());
        return 1;
    }
    return 0;
}

void UrlDelivery::deliverAfterStartup(const QStringList& urls)
{
    if (urls.isEmpty())
        return;
    QPointer<UrlDelivery> self(this);
    // Destroying this object first drops the queued call; the QPointer covers destruction by a
    // receiver between two URLs.
    QMetaObject::invokeMethod(
        this,
        [self, urls]() {
            for (const QString& text : urls) {
                if (!self)
                    return;
                Q_EMIT self->urlOpened(QUrl(text));
            }
        },
        Qt::QueuedConnection);
}

void UrlDelivery::openFromBus(const QStringList& uris, const QVariantMap& platformData)
{
    if (uris.size() > maxURLsPerOpen) {
        Logger(appIdentifier(), QStringLiteral("app"))
            .error(QStringLiteral("Open carried %{public}ld URLs; only the first %{public}ld are handled"),
                   {LogArgument::publicNumber(uris.size()), LogArgument::publicNumber(maxURLsPerOpen)});
    }
    QPointer<UrlDelivery> self(this);
    // first() needs a count within the list, hence the minimum: six URIs give 4, two give 2.
    for (const QString& text : uris.first(std::min(uris.size(), maxURLsPerOpen))) {
        if (!self)
            return;
        Q_EMIT urlOpened(QUrl(text));
    }
    // Follows the URLs and is emitted even when the list was empty.
    if (self)
        Q_EMIT activationRequested(activationToken(platformData));
}

void UrlDelivery::activateFromBus(const QVariantMap& platformData)
{
    Q_EMIT activationRequested(activationToken(platformData));
}

} // namespace halvane
