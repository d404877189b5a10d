#include "keyring/KeyringLog.h"

#include <QSet>

#include <mutex>

namespace halvane {

void KeyringLog::errorOnce(const QString& format, const QList<LogArgument>& arguments)
{
    static std::mutex mutex;
    static QSet<QString> logged;
    {
        // The line as written (private parts redacted) is the cause.
        std::lock_guard lock(mutex);
        const QString line = renderLogFormat(format, arguments);
        if (logged.contains(line))
            return;
        logged.insert(line);
    }
    sessionLog().error(format, arguments);
}

} // namespace halvane
