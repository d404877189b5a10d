/*
 * Gathers facts about this process and its machine into one Report and renders it as text. The
 * constructor takes what is known at once from collect, then sends out the slow questions: the
 * keyring's lock state as an asynchronous D-Bus call, the rest to the thread pool. Answers come
 * back through the event loop of the object's thread and are written into m_report there, so that
 * loop has to run. m_pending counts the open questions; it and the report are both up to date
 * before changed is emitted.
 */
#include "app/Diagnostics.h"

#include "app/CommandLine.h"
#include "keyring/KeyringWording.h"
#include "net/NetworkModule.h"
#include "platform/HelperSignInSheet.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace halvane {

namespace {

// The free functions below have no QObject::tr, so they look their text up here under one fixed
// context. Some of them run on pool threads, which QCoreApplication::translate allows.
QString tr(const char* text)
{
    return QCoreApplication::translate("Diagnostics", text);
}

// A keyring service that does not answer within this is reported as such.
constexpr int keyringProbeTimeoutMs = 3000;
// Whatever else is asked off the GUI thread (a proxy script, the system's
// certificate store, the bus) gets this long before the text says so.
constexpr int factDeadlineMs = 5000;
// os-release is a few hundred bytes.
constexpr qint64 maxOsReleaseBytes = 16 * 1024;

// Checked by collect, which reports the names that are set and not their values; that matters for
// COGNITO_CLIENT_ID, which must stay out of the text.
const QStringList configurationKeys{QStringLiteral("API_BASE_URL"),          QStringLiteral("WEB_APP_BASE_URL"),
                                    QStringLiteral("COGNITO_REGION"),        QStringLiteral("COGNITO_DOMAIN"),
                                    QStringLiteral("COGNITO_CLIENT_ID"),     QStringLiteral("COGNITO_REDIRECT_URI"),
                                    QStringLiteral("COGNITO_LOGOUT_URI"),    QStringLiteral("HV_ENVIRONMENT"),
                                    QStringLiteral("HALVANE_RESOURCES_DIR"), QStringLiteral("HALVANE_EXTRA_CA_CERTS")};

QString orNone(const QString& text)
{
    return text.isEmpty() ? tr("(none)") : text;
}

QString lookupLine(const ResourceLocator::Lookup& lookup)
{
    return lookup.found.isEmpty() ? tr("not found") : lookup.found;
}

// The switch has no default, so a compiler can warn when a new state lacks its wording; the empty
// string after it covers values outside the enum.
QString keyringText(Diagnostics::KeyringState state)
{
    switch (state) {
    case Diagnostics::KeyringState::unknown:
        return tr("not asked");
    case Diagnostics::KeyringState::checking:
        return tr("asking…");
    case Diagnostics::KeyringState::noService:
        return tr("no Secret Service running (start GNOME Keyring or KWallet)");
    case Diagnostics::KeyringState::notAnswering:
        return tr("not answering");
    case Diagnostics::KeyringState::locked:
        return tr("running; the default keyring is locked");
    case Diagnostics::KeyringState::unlocked:
        return tr("running; the default keyring is unlocked");
    case Diagnostics::KeyringState::noDefaultKeyring:
        return tr("running; no default keyring yet");
    }
    return {};
}

// ISODate writes an offset only for times that carry one explicitly, so a local time is first
// pinned to its own offset: 14:05:00 at two hours east ends in 14:05:00+02:00. All four texts go
// through a single arg() call, so a "%1" inside a logged message is left alone.
QString logLine(const RecentLogLine& line)
{
    return QStringLiteral("%1 %2 [%3] %4")
        .arg(line.time.toOffsetFromUtc(line.time.offsetFromUtc()).toString(Qt::ISODate),
             line.level == LogLevel::error ? QStringLiteral("error") : QStringLiteral("info"), line.category,
             line.message);
}

QString readOsRelease(const QStringList& files)
{
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A file that opens but holds no name does not end the search; the next path is tried.
        const QString name = Diagnostics::osReleaseName(file.read(maxOsReleaseBytes));
        if (!name.isEmpty())
            return name;
    }
    return tr("unknown (no os-release)");
}

// Who owns org.freedesktop.secrets, from the bus and /proc. Blocks: pool thread.
QString askKeyringProvider()
{
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return tr("none (no session bus)");
    // The question goes to the bus itself, not to the keyring service, so asking who owns the name
    // does not start the service.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    call << secrets;
    // Its 3000 ms limit is shorter than the 5000 ms deadline in askOffThread, so once the call has
    // started promptly, a timeout is reported by its error name before the general "no answer"
    // line takes over.
    const QDBusMessage reply = bus.call(call, QDBus::Block, keyringProbeTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (reply.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner")
            return tr("none (no program owns %1)").arg(secrets);
        return tr("unknown (%1)").arg(reply.errorName());
    }
    const uint pid = reply.arguments().constFirst().toUInt();
    // The owner may exit between the bus's reply and this read, or its entry may be unreadable;
    // the name then stays empty and the bare process id is reported.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    QString process;
    if (comm.open(QIODevice::ReadOnly))
        process = QString::fromLocal8Bit(comm.read(64)).trimmed();
    if (process.isEmpty())
        return tr("process %1").arg(pid);
    return tr("%1, process %2").arg(Diagnostics::providerName(process)).arg(pid);
}

// When the network module could not be loaded, its problem text takes the place of the proxy, so
// the host still gets its line.
QString proxyLine(const NetworkModule::Loaded& network, const QUrl& url)
{
    QString how;
    if (!network.module) {
        how = network.problem;
    } else {
        const ProxySummary proxy = network.module->proxyFor(url);
        switch (proxy.kind) {
        case ProxySummary::Kind::direct:
            how = tr("none (direct connection)");
            break;
        case ProxySummary::Kind::socks5:
            how = tr("%1 (SOCKS5)").arg(proxy.host);
            break;
        case ProxySummary::Kind::http:
            how = tr("%1 (HTTP)").arg(proxy.host);
            break;
        }
    }
    return tr("Proxy for %1: %2").arg(url.host(), how);
}

// The hosts the app talks to, each once.
QList<QUrl> contactedHosts(const DesktopConfiguration& c)
{
    QList<QUrl> urls{c.apiBaseURL};
    if (!c.cognitoDomain.isEmpty())
        urls.append(QUrl(QStringLiteral("https://") + c.cognitoDomain + u'/'));
    if (c.webAppBaseURL)
        urls.append(*c.webAppBaseURL);
    QList<QUrl> distinct;
    QStringList seen;
    for (const QUrl& url : std::as_const(urls)) {
        // Compared by host alone, so two addresses that differ in port or path give one line, and
        // the proxy is asked for the first of them. The API's address comes first. An address
        // without a host is dropped.
        if (url.host().isEmpty() || seen.contains(url.host()))
            continue;
        seen.append(url.host());
        distinct.append(url);
    }
    return distinct;
}

QString certificateAuthoritiesLine()
{
    const NetworkModule::Loaded network = NetworkModule::loadNow();
    if (!network.module)
        return network.problem;
    const ExtraTrustSummary trust = network.module->extraTrust();
    const ExtraCaBundle::Location& at = trust.location;
    // An empty path means no extra file was located, which is normal and reported apart from a
    // file that was located but could not be used.
    if (at.path.isEmpty())
        return tr("none (no %1 in the folders above; HALVANE_EXTRA_CA_CERTS not set)").arg(ExtraCaBundle::fileName());
    const QString source = ExtraCaBundle::describeSource(at);
    if (!trust.problem.isEmpty())
        return tr("%1 (from %2), not used: %3").arg(at.path, source, trust.problem);
    // The count is a number and the multi-string arg() takes strings only, so it fills %3 in a
    // second call.
    return tr("%1 (from %2, %3 certificate(s))").arg(at.path, source).arg(trust.certificateCount);
}

} // namespace

Diagnostics::Diagnostics(const DesktopConfiguration& configuration, bool signedIn,
                         halvane::KeyringState lastSeenKeyring, QObject* parent, const Sources& sources)
    : QObject(parent)
    , m_report(collect(configuration, signedIn))
{
    // collect knows nothing of the app's own keyring calls and leaves this field at its default.
    m_report.lastSeenKeyring = lastSeenKeyring;
    probeKeyring();
    // Makes the callback that stores an answer in one text field of the report. Joining leaves a
    // one-line answer as it is; several lines would be run together with spaces.
    auto into = [this](QString Report::*field) {
        return [this, field](const QStringList& lines) { m_report.*field = lines.join(u' '); };
    };
    // The paths are copied into the work: `sources` may be a temporary that ends with this
    // constructor, and the pool thread may still be running after the object itself is gone.
    askOffThread([files = sources.osReleaseFiles] { return QStringList{readOsRelease(files)}; },
                 into(&Report::operatingSystem));
    askOffThread([] { return QStringList{askKeyringProvider()}; }, into(&Report::keyringProvider));
    askOffThread([] { return QStringList{certificateAuthoritiesLine()}; }, into(&Report::certificateAuthorities));
    // The host list is computed here, on the calling thread, and moved along, because
    // `configuration` is only borrowed. All hosts share one deadline: if one is slow, a single "no
    // answer" line stands for the whole list.
    askOffThread(
        [urls = contactedHosts(configuration)] {
            const NetworkModule::Loaded network = NetworkModule::loadNow();
            QStringList lines;
            for (const QUrl& url : urls)
                lines.append(proxyLine(network, url));
            return lines;
        },
        [this](const QStringList& lines) { m_report.proxies = lines; });
}

// Takes a snapshot without waiting on the bus or the pool. The slow text fields stay empty and
// keyring stays unknown, which format shows as open questions. Log lines written later do not
// enter this report.
Diagnostics::Report Diagnostics::collect(const DesktopConfiguration& configuration, bool signedIn)
{
    Report report;
    report.version = CommandLine::version();
    report.qtVersion = QString::fromLatin1(qVersion());
    report.platform = QGuiApplication::platformName();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    report.desktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    report.sessionType = environment.value(QStringLiteral("XDG_SESSION_TYPE"));
    // value(0) gives an empty string for an empty list, where first() would assert; format then
    // prints "(none)".
    report.language = QLocale().uiLanguages().value(0);
    // The helper is built with the application, against the same Qt.
    report.engineBuilt = QStringLiteral("Qt WebEngine " HALVANE_WEBENGINE_VERSION);
    report.engineReported = HelperSignInSheet::reportedEngine();
    report.searchDirectories = ResourceLocator::searchDirectories();
    report.secrets = ResourceLocator::lookup(QStringLiteral("Secrets.plist"));
    report.info = ResourceLocator::lookup(QStringLiteral("Info.plist"));
    // A variable that holds only blanks counts as not set.
    for (const QString& key : configurationKeys)
        if (!environment.value(key).trimmed().isEmpty())
            report.keysFromEnvironment.append(key);
    report.configuration = configuration;
    report.signedIn = signedIn;
    report.lastError = lastLoggedError();
    report.recentLog = recentLogLines();
    report.logToJournal = systemLogGoesToJournal();
    return report;
}

// Depends on the given Report alone, apart from the translations. Each section builds its lines in
// order, and the text is joined once at the end.
QString Diagnostics::format(const Report& r)
{
    const DesktopConfiguration& c = r.configuration;
    // An empty field is the sign that its answer is still out, so work given to askOffThread has
    // to return some text even when it finds nothing.
    const QString asking = tr("asking…");
    QStringList lines;
    lines << tr("Halvane Desktop %1").arg(r.version);
    lines << tr("Qt %1, platform %2").arg(r.qtVersion, orNone(r.platform));
    lines << tr("Operating system: %1").arg(r.operatingSystem.isEmpty() ? asking : r.operatingSystem);
    lines << tr("Desktop: %1, session: %2, language: %3")
                 .arg(orNone(r.desktop), orNone(r.sessionType), orNone(r.language));
    lines << tr("Browser engine: %1 (built with); the sign-in window reported: %2")
                 .arg(r.engineBuilt, r.engineReported.isEmpty() ? tr("(not opened in this run)") : r.engineReported);
    lines << QString();
    lines << tr("Configuration");
    lines << tr("  Secrets.plist: %1").arg(lookupLine(r.secrets));
    lines << tr("  Info.plist: %1").arg(lookupLine(r.info));
    lines << tr("  Looked for in: %1").arg(r.searchDirectories.join(QStringLiteral(", ")));
    for (const QString& problem : c.sourceProblems)
        lines << tr("  Not used: %1").arg(problem);
    lines << tr("  Set in the environment: %1").arg(orNone(r.keysFromEnvironment.join(QStringLiteral(", "))));
    lines << tr("  Environment: %1").arg(rawValue(c.environment));
    lines << tr("  API base: %1").arg(c.apiBaseURL.toString(QUrl::FullyEncoded));
    lines << tr("  Web app base: %1")
                 .arg(c.webAppBaseURL ? c.webAppBaseURL->toString(QUrl::FullyEncoded) : tr("(none: embedded sign-in)"));
    lines << tr("  Cognito domain: %1").arg(orNone(c.cognitoDomain));
    lines << tr("  Complete: %1").arg(c.isValid() ? tr("yes") : tr("no"));
    lines << QString();
    lines << tr("Network");
    lines << tr("  Extra certificate authorities: %1")
                 .arg(r.certificateAuthorities.isEmpty() ? asking : r.certificateAuthorities);
    if (r.proxies.isEmpty())
        lines << tr("  Proxy: %1").arg(asking);
    for (const QString& proxy : r.proxies)
        lines << QStringLiteral("  ") + proxy;
    lines << QString();
    lines << tr("Keyring (Secret Service): %1").arg(keyringText(r.keyring));
    lines << tr("  Provider: %1").arg(r.keyringProvider.isEmpty() ? asking : r.keyringProvider);
    // The line above came from this object's own probe, this one from the app's earlier keyring
    // calls. The two can differ, for instance when the keyring was unlocked in between.
    lines << tr("  As the app last found it: %1").arg(keyringStateName(r.lastSeenKeyring));
    lines << tr("Signed in: %1").arg(r.signedIn ? tr("yes") : tr("no"));
    lines << QString();
    lines << tr("Last error: %1").arg(r.lastError ? logLine(*r.lastError) : tr("(none in this run)"));
    if (r.logToJournal)
        lines << tr("Log: the systemd journal. Read it with: journalctl --user -t halvane-desktop");
    else
        lines << tr("Log: standard error of the process (no journal, or HALVANE_LOG_STDERR is set)");
    lines << tr("Last %1 lines of this run's log:").arg(r.recentLog.size());
    for (const RecentLogLine& line : r.recentLog)
        lines << QStringLiteral("  ") + logLine(line);
    // join() puts breaks only between lines; the added one ends the last line.
    return lines.join(u'\n') + u'\n';
}

// Reads KEY=value lines into a table and then picks the name. An empty result makes readOsRelease
// go on to its next file.
QString Diagnostics::osReleaseName(const QByteArray& contents)
{
    QHash<QString, QString> fields;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        // indexOf gives -1 for a line without "=" and 0 for one without a key; both are skipped
        // along with comments.
        if (line.startsWith(u'#') || equals <= 0)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        // Quotes go only as a matching pair. The size check keeps a lone quote character from
        // counting as both ends. `"Foo 12"` has 8 characters, so mid(1, 6) leaves Foo 12.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        // insert() replaces, so the last of several equal keys wins, as it would in a shell.
        fields.insert(line.left(equals), value);
    }
    const QString pretty = fields.value(QStringLiteral("PRETTY_NAME"));
    if (!pretty.isEmpty())
        return pretty;
    // With only NAME=Foo the join gives "Foo " and the trim removes the blank; with neither field
    // a single blank is trimmed to nothing.
    return QStringList{fields.value(QStringLiteral("NAME")), fields.value(QStringLiteral("VERSION"))}
        .join(u' ')
        .trimmed();
}

// Matches by prefix because the name may be cut short: gnome-keyring-daemon arrives as
// gnome-keyring-d. A name that matches nothing is returned unchanged.
QString Diagnostics::providerName(const QString& processName)
{
    // The kernel keeps 15 characters of a process's name.
    if (processName.startsWith(u"gnome-keyring"))
        return tr("GNOME Keyring (gnome-keyring-daemon)");
    if (processName.startsWith(u"kwalletd") || processName == u"ksecretd")
        return tr("KWallet (%1)").arg(processName);
    if (processName.startsWith(u"keepassxc"))
        return tr("KeePassXC (%1)").arg(processName);
    return processName;
}

// Used for the answer that arrives later. probeKeyring writes its first states directly, since
// nobody can be connected to changed during construction.
void Diagnostics::setKeyring(KeyringState state)
{
    m_report.keyring = state;
    Q_EMIT changed();
}

void Diagnostics::probeKeyring()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nobody to ask, so the state is final at once and m_pending is
    // not raised.
    if (!bus.isConnected()) {
        m_report.keyring = KeyringState::noService;
        return;
    }
    m_report.keyring = KeyringState::checking;
    ++m_pending;
    // Whether the default collection is locked: a property read that neither
    // starts the service nor shows an unlock prompt. Asked without waiting.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    // Otherwise the bus could launch the service just because it was asked, and the report would
    // describe a keyring the probe itself had started.
    call.setAutoStartService(false);
    // As a child of this object the watcher goes with it, so the handler below cannot run on a
    // destroyed Diagnostics.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, keyringProbeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Before setKeyring, which emits changed: a listener that checks isSettled() on the last
        // answer must find it true.
        settleOne();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError()) {
            setKeyring(reply.value().variant().toBool() ? KeyringState::locked : KeyringState::unlocked);
            return;
        }
        // Two errors mean that nobody owns the name and two that the owner stayed silent. Anything
        // else is taken as a running service without a default collection at that path.
        const QString name = reply.error().name();
        if (name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")
            || name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
            setKeyring(KeyringState::noService);
        else if (name == QStringLiteral("org.freedesktop.DBus.Error.NoReply")
                 || name == QStringLiteral("org.freedesktop.DBus.Error.Timeout"))
            setKeyring(KeyringState::notAnswering);
        else
            setKeyring(KeyringState::noDefaultKeyring);
    });
}

// Called once for each raise of m_pending; the check keeps the count from going below zero, where
// isSettled() would never be true again.
void Diagnostics::settleOne()
{
    if (m_pending > 0)
        --m_pending;
}

void Diagnostics::askOffThread(std::function<QStringList()> work, std::function<void(const QStringList&)> apply)
{
    ++m_pending;
    // Whichever comes first, the answer or the deadline, is taken; the other
    // finds `settled` set. A late answer is dropped with its watcher.
    auto settled = std::make_shared<bool>(false);
    // Copied into both handlers below, which is why the flag is held by shared pointer: each copy
    // must see the same one. Both handlers run on this object's thread, so the flag needs no lock.
    auto take = [this, settled, apply = std::move(apply)](const QStringList& lines) {
        if (std::exchange(*settled, true))
            return;
        // The field is written and the count lowered before listeners are told, so they read a
        // finished state.
        apply(lines);
        settleOne();
        Q_EMIT changed();
    };
    // Deleting the watcher does not stop a function already running in the pool. It runs to its
    // end and its result is dropped, so `work` must not use this object.
    auto* watcher = new QFutureWatcher<QStringList>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, take] {
        take(watcher->result());
        watcher->deleteLater();
    });
    // The time starts now and includes any wait for a free pool thread. The line, "no answer
    // within 5 s", goes through `apply` like a real answer. After a timely answer the timer still
    // fires and does nothing.
    QTimer::singleShot(factDeadlineMs, this,
                       [take] { take({tr("no answer within %1 s").arg(factDeadlineMs / 1000)}); });
    // Set last, once the handler is connected, so that even work that ends at once is noticed.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace halvane
