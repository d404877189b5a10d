// The sign-in helper's engine seen from outside, through /proc: which
// processes hold the answer pipe, and whether the engine's processes run in
// namespaces of their own under seccomp when the helper runs as a normal
// user. The real helper (its test build), started as the application starts
// it, on TLS pages served by LoopbackHttpServer.
#include "platform/HelperSignInSheet.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace halvane;
using namespace halvane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

QString helperPath()
{
    return qEnvironmentVariable("HALVANE_SIGN_IN_HELPER_TEST");
}

QString procFile(qint64 pid, const QString& name)
{
    return u"/proc/%1/%2"_s.arg(pid).arg(name);
}

QByteArray readProc(qint64 pid, const QString& name)
{
    QFile file(procFile(pid, name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The field of /proc/<pid>/status, as text.
QString statusField(qint64 pid, const QString& field)
{
    const QRegularExpression line(u"^%1:\\s*(.*)$"_s.arg(field), QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(readProc(pid, u"status"_s))).captured(1).trimmed();
}

qint64 parentOf(qint64 pid)
{
    bool ok = false;
    const qint64 parent = statusField(pid, u"PPid"_s).toLongLong(&ok);
    return ok ? parent : -1;
}

// Every process below the given one, the one itself not included.
QList<qint64> descendantsOf(qint64 root)
{
    QHash<qint64, qint64> parents;
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok)
            parents.insert(pid, parentOf(pid));
    }
    QList<qint64> below;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        for (qint64 up = it.value(); up > 1; up = parents.value(up, -1)) {
            if (up == root) {
                below.append(it.key());
                break;
            }
        }
    }
    return below;
}

// Where each open descriptor of a process leads ("pipe:[123]", "/dev/null"…).
QHash<int, QString> descriptorsOf(qint64 pid)
{
    QHash<int, QString> links;
    const QDir fds(procFile(pid, u"fd"_s));
    for (const QString& entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        links.insert(entry.toInt(), QFile::symLinkTarget(fds.filePath(entry)).section(u'/', -1));
    return links;
}

QString descriptorTarget(qint64 pid, int fd)
{
    return QFileInfo(procFile(pid, u"fd/%1"_s.arg(fd))).symLinkTarget();
}

qint64 helperBelow(qint64 root, const QString& program)
{
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (qint64 pid : descendantsOf(root))
        if (QFileInfo(procFile(pid, u"exe"_s)).canonicalFilePath() == wanted)
            return pid;
    return -1;
}

// "user:[4026531837]": the link itself, which names the namespace.
QString nameSpace(qint64 pid, const char* kind)
{
    char target[128] = {};
    const ssize_t n = ::readlink(qPrintable(procFile(pid, u"ns/"_s + QLatin1String(kind))), target, sizeof target - 1);
    return n > 0 ? QString::fromLatin1(target, n) : QString();
}

// A renderer: a process of the engine under a seccomp filter.
QList<qint64> filteredProcesses(const QList<qint64>& processes)
{
    QList<qint64> filtered;
    for (qint64 pid : processes)
        if (statusField(pid, u"Seccomp"_s) == u"2")
            filtered.append(pid);
    return filtered;
}

// Once the sheet has asked the server for its page and a renderer runs for
// it: the helper's pid, or 0 when either does not come.
qint64 helperWithItsPageLoaded(const LoopbackHttpServer& server)
{
    if (!QTest::qWaitFor([&server] { return server.requestCount() > 0; }, 30000))
        return 0;
    const qint64 helper = helperBelow(QCoreApplication::applicationPid(), helperPath());
    if (helper <= 0 || !QTest::qWaitFor([helper] { return descendantsOf(helper).size() >= 2; }, 30000))
        return 0;
    QTest::qWait(500);
    return helper;
}

QByteArray page()
{
    return "<html><body><p>Sign in</p><input type=password></body></html>";
}

// A user other than root the helper can run as, when the tests run as root.
struct UnprivilegedUser {
    uid_t uid = 0;
    gid_t gid = 0;
    QString whyNot;
};

UnprivilegedUser unprivilegedUser()
{
    UnprivilegedUser user;
    QFile limit(u"/proc/sys/user/max_user_namespaces"_s);
    QFile unprivilegedClone(u"/proc/sys/kernel/unprivileged_userns_clone"_s);
    if (!limit.open(QIODevice::ReadOnly) || limit.readAll().trimmed().toInt() <= 0
        || (unprivilegedClone.open(QIODevice::ReadOnly) && unprivilegedClone.readAll().trimmed() != "1")) {
        user.whyNot = u"this kernel gives normal users no user namespaces, so no sandbox can be checked"_s;
        return user;
    }
    if (::geteuid() != 0) {
        user.uid = ::geteuid();
        user.gid = ::getegid();
        return user;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) {
        user.whyNot = u"the tests run as root and there is no user \"nobody\" to run the helper as"_s;
        return user;
    }
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
    return user;
}

} // namespace

class EngineIsolationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFile::exists(helperPath()), qPrintable(helperPath())); }

    void answerPipeIsTheHelpersAlone();
    void engineIsSandboxedForANormalUser();
    void profileIsPrivateAndInItsPlace();
    void sheetDrawsWithoutTheGraphicsDriver();
};

// Only the helper holds the pipe to the application; its fd 0 and 1, which
// every engine process inherits, lead to /dev/null.
void EngineIsolationTest::answerPipeIsTheHelpersAlone()
{
    trustTestCertificateAuthority();
    LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
    server.setHandler([](const RecordedRequest&) { return ScriptedResponse::text(200, page(), "text/html"); });
    bool done = false;
    HelperSignInSheet session(helperPath(), server.url(u"/login"_s), u"halvane"_s,
                              [&done](const std::optional<QUrl>&, std::exception_ptr) { done = true; });
    QVERIFY(session.start());
    const qint64 helper = helperWithItsPageLoaded(server);
    QVERIFY2(helper > 0, "the helper asked for no page, or no renderer runs for it");

    // The application's ends of its pipes are pipes this process holds
    // besides its own stdio (stderr is handed on to the helper on purpose).
    QSet<QString> ourPipes;
    const QHash<int, QString> ours = descriptorsOf(QCoreApplication::applicationPid());
    for (auto it = ours.cbegin(); it != ours.cend(); ++it)
        if (it.key() > STDERR_FILENO && it.value().startsWith(u"pipe:"))
            ourPipes.insert(it.value());
    for (int stdio = 0; stdio <= STDERR_FILENO; ++stdio)
        ourPipes.remove(ours.value(stdio));
    QVERIFY(!ourPipes.isEmpty());

    const QHash<int, QString> helperFds = descriptorsOf(helper);
    if (!helperFds.isEmpty()) { // a non-dumpable helper keeps them from users other than root
        QCOMPARE(descriptorTarget(helper, 0), u"/dev/null"_s);
        QCOMPARE(descriptorTarget(helper, 1), u"/dev/null"_s);
        int held = 0;
        for (const QString& target : helperFds)
            held += ourPipes.contains(target) ? 1 : 0;
        QVERIFY2(held >= 2, "the helper should still hold both ends of its conversation");
    }
    const QList<qint64> engine = descendantsOf(helper);
    QVERIFY(!engine.isEmpty());
    for (qint64 pid : engine) {
        const QHash<int, QString> fds = descriptorsOf(pid);
        for (auto it = fds.cbegin(); it != fds.cend(); ++it)
            QVERIFY2(!ourPipes.contains(it.value()),
                     qPrintable(u"process %1 holds the application's pipe as fd %2: %3"_s.arg(pid).arg(it.key()).arg(
                         QString::fromLocal8Bit(readProc(pid, u"cmdline"_s)).section(QChar(0), 0, 0))));
    }
    QVERIFY(!done);
}

// The helper as a normal user runs it (as "nobody" when the tests run as
// root): the zygote and the renderers in user and pid namespaces of their
// own, the renderers under seccomp, every engine process without core
// files, and the helper itself not dumpable.
void EngineIsolationTest::engineIsSandboxedForANormalUser()
{
    const UnprivilegedUser user = unprivilegedUser();
    if (!user.whyNot.isEmpty())
        QSKIP(qPrintable(user.whyNot));

    // A home of the user's own; the helper must find nothing of ours.
    QTemporaryDir home(u"/tmp/halvane-sandbox-XXXXXX"_s);
    QVERIFY(home.isValid());
    const QString caFile = home.filePath(u"ca.pem"_s);
    QVERIFY(QFile::copy(LoopbackHttpServer::testCaPath(), caFile));
    QVERIFY(QFile::setPermissions(caFile, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(::chown(qPrintable(home.path()), user.uid, user.gid) == 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
        environment.insert(QLatin1String(name), home.path());
    environment.remove(u"HALVANE_SIGN_IN_TEST_CONTROL"_s);

    LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
    server.setHandler([](const RecordedRequest&) { return ScriptedResponse::text(200, page(), "text/html"); });
    const bool changeUser = ::geteuid() != user.uid;
    const auto asUser = [changeUser, user] {
        if (changeUser && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(97);
    };
    // A build tree under a home only root may enter (as CI's can be) is out
    // of that user's reach.
    QProcess probe;
    probe.setChildProcessModifier(asUser);
    probe.start(u"/bin/sh"_s, {u"-c"_s, u"test -x \"$0\""_s, helperPath()});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        QSKIP("the user the helper would run as cannot run it from this build tree");

    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.setChildProcessModifier(asUser);
    helper.start(helperPath(), {});
    QVERIFY(helper.waitForStarted());
    helper.write(SignInHelperProtocol::encode(SignInHelperProtocol::SignInRequest{
        .authorizeURL = server.url(u"/login"_s).toString(),
        .callbackScheme = u"halvane"_s,
        .redirectURI = u"halvane://oauth/callback"_s,
        .extraCaFile = caFile,
    }));
    QTRY_VERIFY_WITH_TIMEOUT(helper.canReadLine() || helper.state() == QProcess::NotRunning, 30000);
    QVERIFY2(helper.state() == QProcess::Running, qPrintable(u"exit code %1"_s.arg(helper.exitCode())));
    const auto ready = SignInHelperProtocol::decodeAnswer(helper.readLine().trimmed());
    QVERIFY(ready && std::holds_alternative<SignInHelperProtocol::ReadyAnswer>(*ready));
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!filteredProcesses(descendantsOf(helper.processId())).isEmpty(), 30000);

    const qint64 helperPid = helper.processId();
    const QString userNs = nameSpace(helperPid, "user");
    const QString pidNs = nameSpace(helperPid, "pid");
    QVERIFY(!userNs.isEmpty() && !pidNs.isEmpty());
    const QList<qint64> engine = descendantsOf(helperPid);
    int zygotes = 0;
    for (qint64 pid : engine) {
        const QByteArray commandLine = readProc(pid, u"cmdline"_s);
        const bool sandboxedZygote =
            commandLine.contains("--type=zygote") && !commandLine.contains("--no-zygote-sandbox");
        const bool renderer = statusField(pid, u"Seccomp"_s) == u"2";
        const QString what =
            u"process %1 (%2)"_s.arg(pid).arg(QString::fromLocal8Bit(commandLine.left(80)).replace(QChar(0), u' '));
        if (sandboxedZygote || renderer) {
            zygotes += sandboxedZygote ? 1 : 0;
            QVERIFY2(nameSpace(pid, "user") != userNs, qPrintable(what + u" shares the helper's user namespace"_s));
            QVERIFY2(nameSpace(pid, "pid") != pidNs, qPrintable(what + u" shares the helper's pid namespace"_s));
        }
        QVERIFY2(QString::fromLatin1(readProc(pid, u"limits"_s))
                     .contains(QRegularExpression(u"Max core file size\\s+0\\s+0\\s"_s)),
                 qPrintable(what + u" may write a core file"_s));
    }
    QVERIFY(zygotes > 0);
    QCOMPARE(statusField(helperPid, u"Uid"_s).section(u'\t', 0, 0).toUInt(), user.uid);
    // The /proc entries of a process that is not dumpable belong to root.
    if (user.uid != 0)
        QCOMPARE(QFileInfo(procFile(helperPid, u"fd"_s)).ownerId(), 0u);

    helper.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 30000);
}

// After a sheet that kept a cookie: the profile under the data directory,
// every folder 0700, every file 0600; the page's HTTP cache was never on
// disk, and the caches older versions left are gone.
void EngineIsolationTest::profileIsPrivateAndInItsPlace()
{
    trustTestCertificateAuthority();
    const QString dataRoot =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/halvane-desktop"_s;
    const QString cacheRoot =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/halvane-desktop"_s;
    QVERIFY(dataRoot.startsWith(qEnvironmentVariable("HALVANE_TEST_SCRATCH")));
    const QString cacheHome = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    for (const QString& older : {dataRoot + u"/webengine/cache/Cache_Data"_s, cacheRoot + u"/webengine/Cache_Data"_s}) {
        QVERIFY(QDir().mkpath(older));
        QFile entry(older + u"/index"_s);
        QVERIFY(entry.open(QIODevice::WriteOnly));
    }
    LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
    server.setHandler([](const RecordedRequest&) {
        ScriptedResponse response = ScriptedResponse::text(200, page(), "text/html");
        response.headers.append(
            qMakePair(QByteArrayLiteral("Set-Cookie"), QByteArrayLiteral("hosted=1; Path=/; Secure; Max-Age=3600")));
        response.headers.append(qMakePair(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("max-age=3600")));
        return response;
    });
    bool done = false;
    {
        HelperSignInSheet session(helperPath(), server.url(u"/login"_s), u"halvane"_s,
                                  [&done](const std::optional<QUrl>&, std::exception_ptr) { done = true; });
        QVERIFY(session.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > 0, 30000);
        QTest::qWait(1000);
        session.cancel();
    }
    // The engine writes its databases as it goes down.
    QTRY_VERIFY_WITH_TIMEOUT(helperBelow(QCoreApplication::applicationPid(), helperPath()) < 0, 30000);
    QVERIFY(done);

    QDir data(dataRoot + u"/webengine"_s);
    QVERIFY2(data.exists(u"storage/Cookies"_s), qPrintable(data.path()));
    QVERIFY(!data.exists(u"cache"_s));
    QTRY_VERIFY(!QDir(cacheRoot).exists(u"webengine"_s));
    QDirIterator cached(cacheHome, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
    while (cached.hasNext()) {
        const QString path = cached.next();
        QVERIFY2(QFileInfo(path).isDir(), qPrintable(path + u" is a cached file"_s));
    }
    int files = 0;
    {
        const QString& root = data.path();
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QList<QString> all{root};
        while (it.hasNext())
            all.append(it.next());
        for (const QString& path : all) {
            const QFileInfo info(path);
            if (info.isSymLink())
                continue;
            const QFile::Permissions expected =
                info.isDir() ? (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                | QFile::WriteUser | QFile::ExeUser)
                             : (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            files += info.isDir() ? 0 : 1;
            QVERIFY2(info.permissions() == expected,
                     qPrintable(u"%1 is %2"_s.arg(path).arg(QString::number(int(info.permissions()), 16))));
        }
    }
    QVERIFY(files > 3);
}

// With the page shown on an X server, neither the helper nor any engine
// process has an OpenGL driver mapped: Mesa's (with LLVM, on a machine
// without a GPU) or a vendor's; and the helper does not complain of it.
void EngineIsolationTest::sheetDrawsWithoutTheGraphicsDriver()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("no X server to draw the sheet on");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "xcb");
    const auto restorePlatform = qScopeGuard([&platform] { qputenv("QT_QPA_PLATFORM", platform); });
    const ScopedMemoryLog log;
    trustTestCertificateAuthority();
    LoopbackHttpServer server(LoopbackHttpServer::Tls::on);
    server.setHandler([](const RecordedRequest&) { return ScriptedResponse::text(200, page(), "text/html"); });
    HelperSignInSheet session(helperPath(), server.url(u"/login"_s), u"halvane"_s,
                              [](const std::optional<QUrl>&, std::exception_ptr) {});
    QVERIFY(session.start());
    const qint64 helper = helperWithItsPageLoaded(server);
    QVERIFY2(helper > 0, "the helper asked for no page, or no renderer runs for it");

    static const QRegularExpression driver(uR"(_dri\.so|libLLVM|libGLX_mesa|libEGL_mesa|libGLX_nvidia|libnvidia-)"_s);
    const QList<qint64> processes = QList<qint64>{helper} + descendantsOf(helper);
    int read = 0;
    for (qint64 pid : processes) {
        const QByteArray maps = readProc(pid, u"maps"_s);
        if (maps.isEmpty())
            continue; // not dumpable, and these tests do not run as root
        ++read;
        const QRegularExpressionMatch found = driver.match(QString::fromLocal8Bit(maps));
        QVERIFY2(!found.hasMatch(),
                 qPrintable(u"process %1 (%2) maps %3"_s.arg(pid)
                                .arg(QString::fromLocal8Bit(readProc(pid, u"cmdline"_s)).section(QChar(0), 0, 0))
                                .arg(found.captured())));
    }
    for (const QString& line : log.messages())
        QVERIFY2(!line.contains(u"Cannot create platform OpenGL context"_s)
                     && !line.contains(u"graphics backend found"_s),
                 qPrintable(line));
    if (read == 0)
        QSKIP("no process of the sheet lets this user read its mappings");
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    EngineIsolationTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "EngineIsolationTest.moc"
