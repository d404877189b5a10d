/*
 * Words the two errors for an answer cut off at a limit and pairs each with its Qt error code, so
 * the text functions can also be used without an error.
 */
#include "net/TransportError.h"

#include "net/AnswerLimits.h"
#include "net/NetworkModuleInterface.h"

#include <QCoreApplication>

namespace halvane {

namespace {

// Whole units as they are ("64"), a fraction (as tests use) as a decimal.
QString amount(double value)
{
    // Six significant digits without trailing zeros: 64.0 gives "64" and 0.5 gives "0.5", while
    // 1000000 would turn into "1e+06".
    return QString::number(value, 'g', 6);
}

} // namespace

QString TransportError::tooLargeText(qint64 limitBytes)
{
    return QCoreApplication::translate("TransportError", "The server sent more than %1 MB.")
        .arg(amount(double(limitBytes) / AnswerLimits::mebibyte));
}

QString TransportError::tooSlowText(std::chrono::milliseconds deadline)
{
    // Divided as a double to keep fractions: 1500 ms reads as 1.5 s.
    return QCoreApplication::translate("TransportError", "The server did not finish its answer within %1 s.")
        .arg(amount(double(deadline.count()) / 1000));
}

TransportError TransportError::answerTooLarge(qint64 limitBytes)
{
    return TransportError(TransportErrorCode::operationCanceled, tooLargeText(limitBytes));
}

TransportError TransportError::answerTooSlow(std::chrono::milliseconds deadline)
{
    return TransportError(TransportErrorCode::timeout, tooSlowText(deadline));
}

} // namespace halvane
