#pragma once

#include "api/ApiClient.h"

#include <QString>

#include <exception>

namespace halvane {

// The texts the dashboard and the incidents preview write for the outcome of
// a backend request. Kept apart from the screens so each wording is decided
// in one place and can be checked without a widget.
namespace StatusWording {

inline constexpr qsizetype dashboardBodyLimit = 2000;
inline constexpr qsizetype incidentsBodyLimit = 8000;

inline const QString noStatus = QStringLiteral("\u2014");
// In the user's language, so asked for each time they are written.
QString noIdToken();
QString meUnauthorized();

// "HTTP <code>\n" and the first `limit` user-perceived characters of the body.
QString httpStatusText(const ApiClient::Result& result, qsizetype limit);

QString healthResultText(const ApiClient::Result& result);
QString meResultText(const ApiClient::Result& result);
QString incidentsResultText(const ApiClient::Result& result);

// A transport failure gets its description, code and a hint; anything else
// "Error: " and its description.
QString healthErrorText(std::exception_ptr error);
// A transport failure gets its description only.
QString meErrorText(std::exception_ptr error);
// Every failure alike.
QString incidentsErrorText(std::exception_ptr error);

} // namespace StatusWording
} // namespace halvane
