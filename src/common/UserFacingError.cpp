#include "common/UserFacingError.h"

#include <QCoreApplication>

namespace halvane {

RedactableText describeErrorForLog(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const UserFacingError& e) {
        return e.loggableDescription();
    } catch (...) {
    }
    return RedactableText(describeError(error));
}

QString describeError(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const UserFacingError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QCoreApplication::translate("UserFacingError", "An unexpected error occurred.");
}

} // namespace halvane
