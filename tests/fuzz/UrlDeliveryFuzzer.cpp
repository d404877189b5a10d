// What a second launch hands over: its command line, and the URL list and
// platform data that arrive over the bus, each NUL-separated in the input.
#include "FuzzSupport.h"

#include "app/CommandLine.h"
#include "app/UrlDelivery.h"
#include "auth/CallbackQuery.h"

#include <QDBusConnection>

using namespace halvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    // Never connected: the intake is exercised, not the bus.
    static UrlDelivery delivery(QDBusConnection(QStringLiteral("halvane-fuzz-offline")));
    static const bool connected = [] {
        QObject::connect(&delivery, &UrlDelivery::urlOpened, &delivery, [](const QUrl& url) {
            callbackCode(url);
            callbackState(url);
            callbackError(url);
        });
        return true;
    }();
    (void)connected;

    QStringList arguments{QStringLiteral("halvane-desktop")};
    for (const QByteArray& part : fuzz::bytesOf(data, size).split('\0'))
        arguments.append(QString::fromUtf8(part));
    const CommandLine commandLine = CommandLine::parse(arguments);
    QVariantMap platformData;
    platformData.insert(QStringLiteral("activation-token"), arguments.last());
    platformData.insert(QStringLiteral("desktop-startup-id"), arguments.first());
    (void)UrlDelivery::activationToken(platformData);
    delivery.openFromBus(commandLine.urls, platformData);
    delivery.openFromBus(arguments, {});
    delivery.activateFromBus(platformData);
    return 0;
}
