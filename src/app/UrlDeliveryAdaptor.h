#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace halvane {

class UrlDelivery;

// org.freedesktop.Application as the desktop launches applications through
// it. ActivateAction is part of the interface; the application has no
// actions, so it only raises the window.
class UrlDeliveryAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit UrlDeliveryAdaptor(UrlDelivery* delivery);

public Q_SLOTS:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

private:
    UrlDelivery* m_delivery;
};

} // namespace halvane
