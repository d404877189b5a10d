#include "app/UrlDeliveryAdaptor.h"

#include "app/UrlDelivery.h"

namespace halvane {

UrlDeliveryAdaptor::UrlDeliveryAdaptor(UrlDelivery* delivery)
    : QDBusAbstractAdaptor(delivery)
    , m_delivery(delivery)
{
}

void UrlDeliveryAdaptor::Activate(const QVariantMap&)
{
    m_delivery->activateFromBus();
}

void UrlDeliveryAdaptor::Open(const QStringList& uris, const QVariantMap&)
{
    m_delivery->openFromBus(uris);
}

void UrlDeliveryAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&)
{
    m_delivery->activateFromBus();
}

} // namespace halvane
