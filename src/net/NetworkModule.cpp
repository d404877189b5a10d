/*
 * Opens the network module as a shared library and hands out its function table. load() runs the
 * search once on a pool thread and keeps the future under a mutex, so later callers share one
 * outcome, a failure included; loadNow() blocks on the same future. openFirst() takes the paths in
 * order, checks entry symbol and version before it calls anything in the table, and gathers the
 * reasons for refusal into one message.
 */
#include "net/NetworkModule.h"

#include "common/AppIdentity.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <dlfcn.h>

#include <mutex>

namespace halvane {

namespace {

// The module's lines are the program's: remembered for diagnostics and
// written to whatever sink the program uses at that moment.
class ProgramLogForwarder final : public LogSink {
public:
    void write(const LogEntry& entry) override { writeLogEntry(entry); }
};

QString programDirectory()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Works before the application object exists. Dropping the last section turns /opt/h/bin/app
    // into /opt/h/bin; an unresolved link gives an empty string, and candidates() then leaves out
    // both relative places.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

QStringList candidates()
{
    const QString name = QString::fromLatin1(halvaneNetworkModuleFileName);
    QStringList paths;
    if (const QString dir = programDirectory(); !dir.isEmpty()) {
        // cleanPath resolves the dots and drops the trailing slash: with ../lib/h as the macro,
        // /opt/h/bin leads to /opt/h/lib/h.
        paths << dir + u'/' + name
              << QDir::cleanPath(dir + QStringLiteral("/" HALVANE_MODULE_DIR_FROM_BINDIR "/")) + u'/' + name;
    }
    paths << QStringLiteral(HALVANE_MODULE_DIR "/") + name;
    // The relative and the absolute place can be the same path; a broken module there would
    // otherwise be opened and reported twice.
    paths.removeDuplicates();
    return paths;
}

NetworkModule::Loaded openFromProgramPlaces()
{
    return NetworkModule::openFirst(candidates());
}

} // namespace

NetworkModule::Loaded NetworkModule::openFirst(const QStringList& paths)
{
    QStringList problems;
    for (const QString& path : paths) {
        // A missing file is no problem in itself, so the list holds only files that exist but were
        // refused. If it stays empty, the message below names all the paths tried.
        if (!QFileInfo::exists(path))
            continue;
        // Never closed: its code and its Qt objects live as long as the
        // process. RTLD_LOCAL keeps its symbols out of everyone else's way.
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            problems << QString::fromLocal8Bit(dlerror());
            continue;
        }
        const auto entry = reinterpret_cast<HalvaneNetworkModuleEntry>(dlsym(handle, halvaneNetworkModuleEntryName));
        const NetworkModuleInterface* module = entry ? entry() : nullptr;
        if (!module) {
            problems << QCoreApplication::translate("NetworkModule", "%1 is not Halvane's network module").arg(path);
            continue;
        }
        // Must come before any call through the table, whose layout may differ in another version.
        // The version is its first member, so it can be read regardless.
        if (qstrcmp(module->version, HALVANE_VERSION) != 0) {
            problems << QCoreApplication::translate("NetworkModule", "%1 is of version %2, the program of version %3")
                            .arg(path, QString::fromLatin1(module->version), QStringLiteral(HALVANE_VERSION));
            continue;
        }
        module->attachLog(std::make_shared<ProgramLogForwarder>());
        return {module, QString()};
    }
    if (problems.isEmpty())
        problems << QCoreApplication::translate("NetworkModule", "%1 was not found in %2")
                        .arg(QString::fromLatin1(halvaneNetworkModuleFileName), paths.join(QStringLiteral(", ")));
    NetworkModule::Loaded failed{
        nullptr, QCoreApplication::translate("NetworkModule", "The network component could not be loaded: %1")
                     .arg(problems.join(QStringLiteral("; ")))};
    Logger(appIdentifier(), QStringLiteral("network"))
        .error(QStringLiteral("%{public}s"), {LogArgument::publicText(failed.problem)});
    return failed;
}

namespace {

struct LoadState {
    std::mutex mutex;
    std::optional<QFuture<NetworkModule::Loaded>> loading;
    bool trustPrepared = false;
};

LoadState& state()
{
    static LoadState* loadState = new LoadState; // threads may ask while the process exits
    return *loadState;
}

} // namespace

QFuture<NetworkModule::Loaded> NetworkModule::load(bool withTrust)
{
    LoadState& s = state();
    std::lock_guard lock(s.mutex);
    // Checked under the lock, so two threads asking first at the same time still start a single
    // search.
    if (!s.loading)
        s.loading = QtConcurrent::run(openFromProgramPlaces);
    // The exchange lets only the first such caller attach the continuation, as a future takes just
    // one. That caller's future ends after prepareTrust() was called; later callers get the plain
    // loading future, which may finish earlier.
    if (withTrust && !std::exchange(s.trustPrepared, true)) {
        return s.loading->then(QtFuture::Launch::Async, [](const Loaded& loaded) {
            if (loaded.module)
                loaded.module->prepareTrust();
            return loaded;
        });
    }
    return *s.loading;
}

NetworkModule::Loaded NetworkModule::loadNow()
{
    return load().result();
}

} // namespace halvane
