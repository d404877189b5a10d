/*
 * Renders log lines with private values masked, keeps the latest ones in memory and hands them to
 * a replaceable sink: the systemd journal, stderr or a list in memory. A Logger call passes its Qt
 * category's filter, is rendered, remembered and then written. Qt's own messages take a shorter
 * path: redacted as free text, they go straight to the sink and are not remembered. The sink
 * pointer, the recent lines and the category table each have their own mutex, and none of these is
 * held while a sink writes, so a sink must cope with several threads at once.
 */
#include "platform/Log.h"

#include "common/AppIdentity.h"

#include <QRegularExpression>
#include <QUrl>

#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <unistd.h>

namespace halvane {

// Scans the format once. A placeholder is a percent sign, an optional annotation in braces, any l,
// z or h, then s, d or u; "%%" gives one percent sign. Anything else keeps its percent sign as
// plain text and uses up no argument, as in "50% done".
QString renderLogFormat(const QString& format, const QList<LogArgument>& arguments)
{
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c != u'%') {
            out.append(c);
            continue;
        }
        if (i + 1 < format.size() && format.at(i + 1) == u'%') {
            out.append(u'%');
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        QStringView annotation;
        if (j < format.size() && format.at(j) == u'{') {
            const qsizetype close = format.indexOf(u'}', j);
            if (close < 0) {
                out.append(c);
                continue;
            }
            annotation = QStringView(format).mid(j + 1, close - j - 1);
            j = close + 1;
        }
        while (j < format.size() && (format.at(j) == u'l' || format.at(j) == u'z' || format.at(j) == u'h'))
            ++j;
        if (j >= format.size() || !(format.at(j) == u's' || format.at(j) == u'd' || format.at(j) == u'u')) {
            out.append(c);
            continue;
        }
        // The index advances for masked values too, so hiding one does not shift those after it.
        const LogArgument argument = next < arguments.size() ? arguments.at(next) : LogArgument{};
        ++next;
        // As on the platform log: numbers are public unless marked private,
        // texts are private unless marked public.
        const bool isText = format.at(j) == u's';
        // So "%d" and "%{public}s" show their value, while "%s" and "%{private}d" do not. An
        // argument marked private stays hidden even under "%{public}s".
        const bool isPublic = annotation == u"public" || (annotation.isEmpty() && !isText);
        if (!isPublic || argument.isPrivate)
            out.append(QStringLiteral("<private>"));
        else
            out.append(argument.value.toString());
        // Leaves i on the conversion letter; the loop's own ++i steps past it.
        i = j;
    }
    return out;
}

namespace {

QString levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return QStringLiteral("debug");
    case LogLevel::info:
        return QStringLiteral("info");
    case LogLevel::warning:
        return QStringLiteral("warning");
    case LogLevel::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

// The numbers are syslog severities, where a smaller one is more severe.
const char* journalPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return "PRIORITY=7";
    case LogLevel::info:
        return "PRIORITY=6";
    case LogLevel::warning:
        return "PRIORITY=4";
    case LogLevel::error:
        return "PRIORITY=3";
    }
    return "PRIORITY=6";
}

class StderrSink : public LogSink {
public:
    void write(const LogEntry& entry) override
    {
        // The arg() overload with several strings fills all places in one pass, so a "%1" inside
        // the message stays as it is.
        const QByteArray line = QStringLiteral("%1 [%2] %3: %4\n")
                                    .arg(entry.subsystem, entry.category, levelName(entry.level), entry.message)
                                    .toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
};

class JournalSink : public LogSink {
public:
    void write(const LogEntry& entry) override
    {
        const QByteArray message = "MESSAGE=" + entry.message.toUtf8();
        const QByteArray subsystem = "HALVANE_SUBSYSTEM=" + entry.subsystem.toUtf8();
        const QByteArray category = "HALVANE_CATEGORY=" + entry.category.toUtf8();
        // The call takes printf formats, each followed by its arguments, up to the closing
        // nullptr. Log text goes in through "%s", so a percent sign in it is never read as a
        // format.
        sd_journal_send("%s", message.constData(), "%s", subsystem.constData(), "%s", category.constData(), "%s",
                        journalPriority(entry.level), "SYSLOG_IDENTIFIER=halvane-desktop", nullptr);
    }
};

bool journalReachable()
{
    // The journal's socket exists on every systemd machine; in containers and
    // CI it usually does not, and then stderr is the only place a line can go.
    return ::access("/run/systemd/journal/socket", W_OK) == 0;
}

// Guards the pointer to the sink, not the writing.
std::mutex sinkMutex;
// Call with sinkMutex held. The first call picks the system sink.
std::shared_ptr<LogSink>& currentSink()
{
    static std::shared_ptr<LogSink> sink = makeSystemLogSink();
    return sink;
}

struct RecentLog {
    std::mutex mutex;
    std::deque<RecentLogLine> lines;
    // Kept apart from lines, so the last error is still known after newer lines have pushed it
    // out.
    std::optional<RecentLogLine> lastError;
};

RecentLog& recentLog()
{
    // Never freed: threads may still log while the process exits.
    static RecentLog* log = new RecentLog;
    return *log;
}

void remember(const LogEntry& entry)
{
    RecentLogLine line{QDateTime::currentDateTime(), entry.level, entry.category,
                       entry.message.left(recentLogLineLength)};
    RecentLog& log = recentLog();
    std::lock_guard lock(log.mutex);
    // The copy has to come before the line is moved into the queue below.
    if (line.level == LogLevel::error)
        log.lastError = line;
    log.lines.push_back(std::move(line));
    while (qsizetype(log.lines.size()) > recentLogLimit)
        log.lines.pop_front();
}

// One QLoggingCategory per name for the life of the process: a category
// keeps a pointer to its name, and Logger handles come and go.
const QLoggingCategory& loggingCategoryFor(const QString& category)
{
    // The order of the members matters: name must be built before category, which points into its
    // bytes. The default level is info, so debug lines are dropped unless Qt's logging rules
    // enable them. The category "auth" becomes "halvane.auth" in those rules.
    struct Named {
        explicit Named(QByteArray text)
            : name(std::move(text))
            , category(name.constData(), QtInfoMsg)
        {
        }
        const QByteArray name;
        QLoggingCategory category;
    };
    static std::mutex mutex;
    // Never freed, so the references handed out stay valid for static Loggers used during exit.
    static auto* categories = new std::map<QString, std::unique_ptr<Named>>();
    std::lock_guard lock(mutex);
    std::unique_ptr<Named>& named = (*categories)[category];
    if (!named)
        named = std::make_unique<Named>("halvane." + category.toUtf8());
    return named->category;
}

// An error here is Qt's "critical", the name to use in a logging rule.
bool isEnabled(const QLoggingCategory& category, LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return category.isDebugEnabled();
    case LogLevel::info:
        return category.isInfoEnabled();
    case LogLevel::warning:
        return category.isWarningEnabled();
    case LogLevel::error:
        return category.isCriticalEnabled();
    }
    return true;
}

LogLevel levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogLevel::debug;
    case QtInfoMsg:
        return LogLevel::info;
    case QtWarningMsg:
        return LogLevel::warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        return LogLevel::error;
    }
    return LogLevel::warning;
}

void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // A sink that itself makes Qt complain must not come back here.
    thread_local bool writing = false;
    if (writing) {
        std::fprintf(stderr, "%s\n", redactFreeText(text).toUtf8().constData());
        return;
    }
    writing = true;
    const QString category = context.category && std::strcmp(context.category, "default") != 0
                                 ? QString::fromUtf8(context.category)
                                 : QStringLiteral("qt");
    // The text is redacted already, hence the public format stored with it. Qt has applied its
    // category filter before it calls the handler.
    logSink()->write({appIdentifier(), category, levelOf(type), QStringLiteral("%{public}s"), redactFreeText(text)});
    writing = false;
}

} // namespace

QList<RecentLogLine> recentLogLines()
{
    RecentLog& log = recentLog();
    std::lock_guard lock(log.mutex);
    return QList<RecentLogLine>(log.lines.begin(), log.lines.end());
}

std::optional<RecentLogLine> lastLoggedError()
{
    RecentLog& log = recentLog();
    std::lock_guard lock(log.mutex);
    return log.lastError;
}

void installQtMessageHandler()
{
    qInstallMessageHandler(writeQtMessage);
}

// The order of the passes counts. Addresses go first, while their queries are still whole; named
// parameters, JWTs and long runs are then masked in what is left, including the paths that were
// kept. For example, "state=abc" becomes "state=<private>".
QString redactFreeText(const QString& text)
{
    static const QRegularExpression url(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>]*)"));
    static const QRegularExpression secretParameter(
        QStringLiteral(
            R"(\b(code|state|token|access_token|id_token|refresh_token|code_verifier|client_id|password)=[^\s&"']+)"),
        QRegularExpression::CaseInsensitiveOption);
    // A JWT, or a long run of base64url that holds letters and digits.
    static const QRegularExpression jwt(QStringLiteral(R"(eyJ[A-Za-z0-9_\-]*\.[A-Za-z0-9_\-]*(\.[A-Za-z0-9_\-]*)?)"));
    // A run must also hold a digit and a letter to be masked. A long plain word or number stays,
    // while a hyphenated UUID with both counts as one run of 36 characters and is hidden.
    static const QRegularExpression tokenLike(QStringLiteral(R"([A-Za-z0-9_\-]{24,})"));
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));
    const QString privateMark = QStringLiteral("<private>");

    QString out;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : url.globalMatch(text)) {
        out += QStringView(text).mid(from, match.capturedStart() - from);
        const QUrl parsed(match.captured(), QUrl::StrictMode);
        // An address that does not parse cannot be split into parts to keep and parts to drop, so
        // all of it goes.
        if (!parsed.isValid()) {
            out += privateMark;
        } else {
            // Where it went, never what it carried.
            out += parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
            // The mark shows that something was removed, even when that was only a fragment or
            // user info.
            if (parsed.hasQuery() || parsed.hasFragment() || !parsed.userInfo().isEmpty())
                out += u'?' + privateMark;
        }
        from = match.capturedEnd();
    }
    out += QStringView(text).mid(from);

    out.replace(secretParameter, QStringLiteral("\\1=") + privateMark);
    out.replace(jwt, privateMark);
    QString result;
    from = 0;
    for (const QRegularExpressionMatch& match : tokenLike.globalMatch(out)) {
        const QString run = match.captured();
        // Skipping leaves from where it was, so this run is copied along with the text before the
        // next masked one.
        if (!run.contains(digit) || !run.contains(letter))
            continue;
        result += QStringView(out).mid(from, match.capturedStart() - from);
        result += privateMark;
        from = match.capturedEnd();
    }
    result += QStringView(out).mid(from);
    return result;
}

bool systemLogGoesToJournal()
{
    // Being set is enough: even an empty value sends the log to stderr.
    return !qEnvironmentVariableIsSet("HALVANE_LOG_STDERR") && journalReachable();
}

std::shared_ptr<LogSink> makeSystemLogSink()
{
    if (!systemLogGoesToJournal())
        return std::make_shared<StderrSink>();
    return std::make_shared<JournalSink>();
}

// Takes a lock of its own, since logSink() has released sinkMutex by the time its caller writes.
void MemoryLogSink::write(const LogEntry& entry)
{
    std::lock_guard lock(m_mutex);
    m_entries.append(entry);
}

QList<LogEntry> MemoryLogSink::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

void MemoryLogSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

// Returns a shared pointer, so a sink that is replaced meanwhile lives until its last writer is
// done.
std::shared_ptr<LogSink> logSink()
{
    std::lock_guard lock(sinkMutex);
    return currentSink();
}

void setLogSink(std::shared_ptr<LogSink> sink)
{
    std::lock_guard lock(sinkMutex);
    // Null brings back the system sink, chosen anew. This runs with sinkMutex held, so neither
    // makeSystemLogSink() nor the destructor of the old sink may log: logSink() would wait for the
    // same mutex.
    currentSink() = sink ? std::move(sink) : makeSystemLogSink();
}

// The category is looked up through m_category because the parameter has been moved from by then;
// m_category must therefore be declared before m_loggingCategory.
Logger::Logger(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
    , m_loggingCategory(&loggingCategoryFor(m_category))
{
}

void Logger::debug(const QString& format, const QList<LogArgument>& arguments) const
{
    log(LogLevel::debug, format, arguments);
}

void Logger::info(const QString& format, const QList<LogArgument>& arguments) const
{
    log(LogLevel::info, format, arguments);
}

void Logger::error(const QString& format, const QList<LogArgument>& arguments) const
{
    log(LogLevel::error, format, arguments);
}

void Logger::log(LogLevel level, const QString& format, const QList<LogArgument>& arguments) const
{
    // A disabled line costs no rendering, and it is missing from the recent lines as well as from
    // the sink.
    if (!isEnabled(*m_loggingCategory, level))
        return;
    writeLogEntry({m_subsystem, m_category, level, format, renderLogFormat(format, arguments)});
}

// Applies neither filter nor redaction, so entry.message must arrive ready to be shown.
// Remembering comes first and does not depend on which sink is set.
void writeLogEntry(const LogEntry& entry)
{
    remember(entry);
    logSink()->write(entry);
}

// Built on first use, which C++ makes safe across threads, so it also works from other static
// initialisers.
const Logger& sessionLog()
{
    static const Logger logger(appIdentifier(), QStringLiteral("session"));
    return logger;
}

const Logger& authLog()
{
    static const Logger logger(appIdentifier(), QStringLiteral("auth"));
    return logger;
}

} // namespace halvane
