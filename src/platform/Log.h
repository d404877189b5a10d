#pragma once

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace halvane {

// debug lines are off unless QT_LOGGING_RULES switches their category on
// ("halvane.auth.debug=true"); warning is what Qt's own messages carry.
enum class LogLevel { debug, info, warning, error };

// One argument of a log line. A private argument is never written out: the
// formatter puts "<private>" in its place, whatever sink receives the line.
struct LogArgument {
    QVariant value;
    bool isPrivate = false;

    static LogArgument publicText(const QString& text) { return {text, false}; }
    static LogArgument publicNumber(qint64 number) { return {number, false}; }
    static LogArgument privateText(const QString& text) { return {text, true}; }
};

struct LogEntry {
    QString subsystem;
    QString category;
    LogLevel level = LogLevel::info;
    QString format;  // the static format, for example "signIn failed: %{public}s"
    QString message; // the rendered line, private arguments redacted
};

// Renders an os_log-style format: "%{public}s", "%{public}ld", "%ld", "%s",
// "%{private}s" and "%%". A text without "{public}" is private and a number
// without "{private}" is public, as on the platform log this mirrors, so a
// forgotten annotation never leaks a text.
QString renderLogFormat(const QString& format, const QList<LogArgument>& arguments);

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogEntry& entry) = 0;
};

// systemd journal when reachable, stderr otherwise.
std::shared_ptr<LogSink> makeSystemLogSink();
// Whether makeSystemLogSink() writes to the journal (else to stderr).
bool systemLogGoesToJournal();

// Keeps every entry in memory; tests read them back.
class MemoryLogSink : public LogSink {
public:
    void write(const LogEntry& entry) override;
    QList<LogEntry> entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QList<LogEntry> m_entries;
};

// Process-wide sink; the system sink unless a test installed another one.
std::shared_ptr<LogSink> logSink();
void setLogSink(std::shared_ptr<LogSink> sink);
// A line a Logger elsewhere already rendered (in a module the program loaded):
// remembered for diagnostics and written to the process-wide sink, as a
// Logger's own line is.
void writeLogEntry(const LogEntry& entry);

// Qt's own messages (the toolkit's warnings, the engine's in the helper)
// through the same sink, as lines of their Qt category ("qt" for the default
// one) with anything that looks like a URL's query, a token or a secret
// parameter written as "<private>". Each program calls it first in main().
void installQtMessageHandler();
// The redaction applied to those free texts.
QString redactFreeText(const QString& text);

// A log handle with a fixed subsystem and category. The category is also a
// QLoggingCategory named "halvane.<category>", info and above on by default,
// so that QT_LOGGING_RULES can switch a category's debug lines on, or any
// of its levels off.
class Logger {
public:
    Logger(QString subsystem, QString category);

    void debug(const QString& format, const QList<LogArgument>& arguments = {}) const;
    void info(const QString& format, const QList<LogArgument>& arguments = {}) const;
    void error(const QString& format, const QList<LogArgument>& arguments = {}) const;
    void log(LogLevel level, const QString& format, const QList<LogArgument>& arguments) const;

    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }
    const QLoggingCategory& loggingCategory() const { return *m_loggingCategory; }

private:
    QString m_subsystem;
    QString m_category;
    const QLoggingCategory* m_loggingCategory;
};

// The last lines of this run's log as they were written (private arguments
// already "<private>"), kept in memory for the diagnostics a user copies
// into a support request. Bounded: the newest recentLogLimit lines, each
// cut to recentLogLineLength characters.
struct RecentLogLine {
    QDateTime time;
    LogLevel level = LogLevel::info;
    QString category;
    QString message;
};
constexpr qsizetype recentLogLimit = 30;
constexpr qsizetype recentLogLineLength = 400;
QList<RecentLogLine> recentLogLines();
// The newest line at error level of this run, kept also after it has left
// the recent lines.
std::optional<RecentLogLine> lastLoggedError();

// The two categories the application writes to, each created once on first use.
const Logger& sessionLog();
const Logger& authLog();

} // namespace halvane
