/*
 * Forwards each D-Bus call straight to a UrlDelivery; plain activation and actions take the same
 * route, and Open alone carries URIs.
 */
#include "app/UrlDeliveryAdaptor.h"

#include "app/UrlDelivery.h"

namespace halvane {

// The delivery is also the QObject parent, so it owns this adaptor.
UrlDeliveryAdaptor::UrlDeliveryAdaptor(UrlDelivery* delivery)
    : QDBusAbstractAdaptor(delivery)
    , m_delivery(delivery)
{
}

void UrlDeliveryAdaptor::Activate(const QVariantMap& platformData)
{
    m_delivery->activateFromBus(platformData);
}

void UrlDeliveryAdaptor::Open(const QStringList& uris, const QVariantMap& platformData)
{
    m_delivery->openFromBus(uris, platformData);
}

void UrlDeliveryAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap& platformData)
{
    m_delivery->activateFromBus(platformData);
}

} // namespace halvane
