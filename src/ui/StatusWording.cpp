/*
 * Turns the result or the exception of a backend request into the text a screen shows. Results go
 * through httpStatusText with the screen's body limit, save a 401 in meResultText; errors are
 * searched for a TransportError where the wording depends on it, and otherwise share one fallback.
 */
#include "ui/StatusWording.h"

#include "common/UserFacingError.h"
#include "net/TransportError.h"

#include <QCoreApplication>

namespace halvane::StatusWording {

namespace {

// The transport error inside `error`, if that is what it holds.
std::optional<TransportError> transportError(std::exception_ptr error)
{
    // An exception_ptr is examined by rethrowing it. A null pointer or another exception type ends
    // in nullopt, and the rethrown exception does not reach the caller.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

QString otherErrorText(std::exception_ptr error)
{
    return QCoreApplication::translate("StatusWording", "Error: %1").arg(describeError(error));
}

} // namespace

QString noIdToken()
{
    return QCoreApplication::translate("StatusWording", "No id_token in the keyring.");
}

QString meUnauthorized()
{
    return QCoreApplication::translate("StatusWording",
                                       "HTTP 401 — id_token invalid or expired. Sign out and sign in again.");
}

QString httpStatusText(const ApiClient::Result& result, qsizetype limit)
{
    // Status 503 with the body "down" gives "HTTP 503", a line break and "down".
    return QStringLiteral("HTTP ") + QString::number(result.statusCode) + u'\n' + result.body.firstCharacters(limit);
}

QString healthResultText(const ApiClient::Result& result)
{
    return httpStatusText(result, dashboardBodyLimit);
}

QString meResultText(const ApiClient::Result& result)
{
    // The advice replaces the body here; a 403 or 500 still shows its status and body.
    if (result.statusCode == 401)
        return meUnauthorized();
    return httpStatusText(result, dashboardBodyLimit);
}

QString incidentsResultText(const ApiClient::Result& result)
{
    return httpStatusText(result, incidentsBodyLimit);
}

QString healthErrorText(std::exception_ptr error)
{
    if (const auto transport = transportError(error)) {
        // Both values go into one arg() call, so a "%2" inside the description is not taken for a
        // placeholder.
        return QCoreApplication::translate(
                   "StatusWording", "Network error: %1 (code %2). Check API base URL, VPN, and that the service is up.")
            .arg(transport->localizedDescription(), QString::number(transport->code()));
    }
    return otherErrorText(error);
}

QString meErrorText(std::exception_ptr error)
{
    if (const auto transport = transportError(error))
        return QCoreApplication::translate("StatusWording", "Network error: %1").arg(transport->localizedDescription());
    return otherErrorText(error);
}

QString incidentsErrorText(std::exception_ptr error)
{
    return otherErrorText(error);
}

} // namespace halvane::StatusWording
