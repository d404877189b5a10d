#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace halvane {

// One running instance per user session, and the road by which URLs of the
// application's scheme reach it. The first process owns the session-bus name
// "org.halvane.Desktop" and exports org.freedesktop.Application at
// /org/halvane/Desktop; a later "halvane-desktop URL…" (as xdg-open runs it)
// hands its URLs to that instance and exits. Every URL, forwarded or from the
// first process's own command line, comes out of urlOpened, unchanged.
class UrlDelivery : public QObject {
    Q_OBJECT

public:
    static QString busName() { return QStringLiteral("org.halvane.Desktop"); }
    static QString objectPath() { return QStringLiteral("/org/halvane/Desktop"); }
    static QString interfaceName() { return QStringLiteral("org.freedesktop.Application"); }
    // The URLs of one Open that are handled; a launcher sends one, xdg-open
    // one per process. The rest of a longer list is ignored.
    static constexpr qsizetype maxURLsPerOpen = 4;

    explicit UrlDelivery(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~UrlDelivery() override;

    // Claims the name, or, when another process holds it, forwards the URLs
    // (Activate when there are none) to it, with the activation token this
    // process was started with, so the compositor lets it raise its window. Nothing: this process is the one
    // instance and carries on. A number: the exit code to leave with, 0 when
    // the URLs were handed over, non-zero when the forward failed (the reason
    // is in message()). Without a session bus the process carries on alone.
    std::optional<int> claimOrForward(const QStringList& urls);

    // Hands URLs from this process's own command line to urlOpened once the
    // event loop runs, so receivers connected during start-up see them.
    void deliverAfterStartup(const QStringList& urls);

    bool isPrimary() const { return m_primary; }
    // Why the last claim or forward did not go as planned; empty otherwise.
    QString message() const { return m_message; }

    // The platform_data of a forward: the launcher's activation token
    // (Wayland's XDG_ACTIVATION_TOKEN as "activation-token", X11's
    // DESKTOP_STARTUP_ID as "desktop-startup-id"), each when set.
    static QVariantMap platformDataFromEnvironment();
    // The token to raise the window with, from a forward's platform_data.
    static QString activationToken(const QVariantMap& platformData);

    // Called by the bus adaptor. Open hands on at most maxURLsPerOpen URLs
    // and logs once that it ignored the rest.
    void openFromBus(const QStringList& uris, const QVariantMap& platformData);
    void activateFromBus(const QVariantMap& platformData);

Q_SIGNALS:
    void urlOpened(const QUrl& url);
    // A second launch: raise the existing window, with the launcher's token
    // when one came (empty otherwise).
    void activationRequested(const QString& activationToken);

private:
    std::optional<int> forward(const QStringList& urls);

    QDBusConnection m_bus;
    bool m_primary = false;
    bool m_exported = false;
    QString m_message;
};

} // namespace halvane
