/*
 * Rethrows an exception so that its type picks the wording.
 */
#include "common/UserFacingError.h"

#include <QCoreApplication>

namespace halvane {

RedactableText describeErrorForLog(std::exception_ptr error)
{
    try {
        // A null pointer skips the rethrow and gets the generic line.
        if (error)
            std::rethrow_exception(error);
    } catch (const UserFacingError& e) {
        // Must come before the std::exception handler, whose what() would lose the private marks.
        return e.loggableDescription();
    } catch (const std::exception& e) {
        return RedactableText(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return RedactableText(QCoreApplication::translate("UserFacingError", "An unexpected error occurred."));
}

QString describeError(std::exception_ptr error)
{
    return describeErrorForLog(error).text();
}

} // namespace halvane
