#include "platform/Log.h"

#include "common/AppIdentity.h"

#include <systemd/sd-journal.h>

#include <cstdio>
#include <deque>
#include <unistd.h>

namespace halvane {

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
        const LogArgument argument = next < arguments.size() ? arguments.at(next) : LogArgument{};
        ++next;
        // As on the platform log: numbers are public unless marked private,
        // texts are private unless marked public.
        const bool isText = format.at(j) == u's';
        const bool isPublic = annotation == u"public" || (annotation.isEmpty() && !isText);
        if (!isPublic || argument.isPrivate)
            out.append(QStringLiteral("<private>"));
        else
            out.append(argument.value.toString());
        i = j;
    }
    return out;
}

namespace {

class StderrSink : public LogSink {
public:
    void write(const LogEntry& entry) override
    {
        const QByteArray line = QStringLiteral("%1 [%2] %3: %4\n")
                                    .arg(entry.subsystem, entry.category,
                                         entry.level == LogLevel::error ? QStringLiteral("error")
                                                                        : QStringLiteral("info"),
                                         entry.message)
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
        const QByteArray priority = entry.level == LogLevel::error ? "PRIORITY=3" : "PRIORITY=6";
        sd_journal_send("%s", message.constData(), "%s", subsystem.constData(), "%s", category.constData(),
                        "%s", priority.constData(), "SYSLOG_IDENTIFIER=halvane-desktop", nullptr);
    }
};

bool journalReachable()
{
    // The journal's socket exists on every systemd machine; in containers and
    // CI it usually does not, and then stderr is the only place a line can go.
    return ::access("/run/systemd/journal/socket", W_OK) == 0;
}

std::mutex sinkMutex;
std::shared_ptr<LogSink>& currentSink()
{
    static std::shared_ptr<LogSink> sink = makeSystemLogSink();
    return sink;
}

struct RecentLog {
    std::mutex mutex;
    std::deque<RecentLogLine> lines;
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
    if (line.level == LogLevel::error)
        log.lastError = line;
    log.lines.push_back(std::move(line));
    while (qsizetype(log.lines.size()) > recentLogLimit)
        log.lines.pop_front();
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

bool systemLogGoesToJournal() { return !qEnvironmentVariableIsSet("HALVANE_LOG_STDERR") && journalReachable(); }

std::shared_ptr<LogSink> makeSystemLogSink()
{
    if (!systemLogGoesToJournal())
        return std::make_shared<StderrSink>();
    return std::make_shared<JournalSink>();
}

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

std::shared_ptr<LogSink> logSink()
{
    std::lock_guard lock(sinkMutex);
    return currentSink();
}

void setLogSink(std::shared_ptr<LogSink> sink)
{
    std::lock_guard lock(sinkMutex);
    currentSink() = sink ? std::move(sink) : makeSystemLogSink();
}

Logger::Logger(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{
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
    LogEntry entry{m_subsystem, m_category, level, format, renderLogFormat(format, arguments)};
    remember(entry);
    logSink()->write(entry);
}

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
