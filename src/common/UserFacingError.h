#pragma once

#include "common/RedactableText.h"

#include <QString>

#include <exception>

namespace halvane {

// Base of every error that can reach a user. Screens and log lines read only
// localizedDescription(), so each error type words itself in one place.
class UserFacingError : public std::exception {
public:
    virtual QString localizedDescription() const = 0;
    // The same text (its text() is localizedDescription()) with what came
    // from another party's answer marked private, for log lines. All of it is
    // ours unless a type says otherwise.
    virtual RedactableText loggableDescription() const { return RedactableText(localizedDescription()); }

    const char* what() const noexcept override
    {
        m_what = localizedDescription().toUtf8();
        return m_what.constData();
    }

private:
    mutable QByteArray m_what;
};

// The user-facing text of any exception: our own errors word themselves, a
// foreign std::exception gives its what(), anything else a generic line.
QString describeError(std::exception_ptr error);
// describeError() with its private parts marked, for a log line.
RedactableText describeErrorForLog(std::exception_ptr error);

} // namespace halvane
