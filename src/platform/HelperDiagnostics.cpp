/*
 * Turns what a helper process writes to stderr into warnings in the application's log, one per
 * line. The entry point finds or creates the one reader that belongs to the process and connects
 * it; the reader joins bytes into lines, redacts them and logs them up to a limit. The unfinished
 * line and the count live in that reader, so a repeated call resumes where the last one stood.
 */
#include "platform/HelperDiagnostics.h"

#include "common/AppIdentity.h"
#include "platform/Log.h"

#include <QProcess>

namespace halvane {

namespace {

const Logger& engineLog()
{
    static const Logger logger(appIdentifier(), QStringLiteral("engine"));
    return logger;
}

// Lives as the process's child, so its count outlives a disconnect() of the
// process and goes with the process.
class DiagnosticsReader : public QObject {
public:
    explicit DiagnosticsReader(QProcess* process)
        : QObject(process)
        , m_process(process)
    {
        setObjectName(QStringLiteral("halvane-helper-diagnostics"));
    }

    void attach()
    {
        connect(m_process, &QProcess::readyReadStandardError, this, &DiagnosticsReader::readAvailable,
                Qt::UniqueConnection);
    }

    void readAvailable()
    {
        const QByteArray bytes = m_process->readAllStandardError();
        if (m_lines > engineLineLimit)
            return; // already said so; the rest is only drained
        qsizetype from = 0;
        while (from < bytes.size()) {
            // A read can end in the middle of a line, so the tail waits in m_partial: "ab"
            // followed by "c\nd\n" is logged as "abc" and "d".
            const qsizetype end = bytes.indexOf('\n', from);
            const QByteArrayView piece = QByteArrayView(bytes).sliced(from, (end < 0 ? bytes.size() : end) - from);
            // Only the head of an overlong line is kept, never more than the
            // line limit allows.
            if (m_partial.size() < engineLineLength * 4)
                m_partial.append(
                    piece.first(std::min<qsizetype>(piece.size(), engineLineLength * 4 - m_partial.size())));
            if (end < 0)
                break;
            writeLine();
            if (m_lines > engineLineLimit)
                return;
            from = end + 1;
        }
    }

private:
    void writeLine()
    {
        const QString line = QString::fromUtf8(std::exchange(m_partial, {})).trimmed();
        if (line.isEmpty())
            return;
        ++m_lines;
        if (m_lines > engineLineLimit) {
            engineLog().log(LogLevel::warning,
                            QStringLiteral("The sign-in helper wrote more than %{public}ld lines of diagnostics; the "
                                           "rest is not logged"),
                            {LogArgument::publicNumber(engineLineLimit)});
            return;
        }
        engineLog().log(LogLevel::warning, QStringLiteral("Sign-in helper: %{public}s"),
                        {LogArgument::publicText(redactFreeText(line.left(engineLineLength)))});
    }

    QProcess* m_process;
    QByteArray m_partial;
    int m_lines = 0;
};

} // namespace

void forwardHelperDiagnostics(QProcess* process)
{
    if (!process)
        return;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // DiagnosticsReader has no Q_OBJECT, so its type alone does not tell it from another child;
    // the name does, and must equal the one set in the constructor.
    auto* reader = process->findChild<DiagnosticsReader*>(QStringLiteral("halvane-helper-diagnostics"),
                                                          Qt::FindDirectChildrenOnly);
    if (!reader)
        reader = new DiagnosticsReader(process);
    // Needed for a reader that was found too: a disconnect() of the process cuts its connection.
    // Qt::UniqueConnection keeps an intact one from doubling.
    reader->attach();
}

} // namespace halvane
