#pragma once

#include "platform/Log.h"

namespace halvane {

// The keyring's failures as the log tells them: one line per cause per run.
// A keyring that stays locked or broken is asked again at every show of the
// window, activation and sign-in, and one cause would otherwise fill the
// journal with the same error.
namespace KeyringLog {
// An error line in the "session" category, unless this run has logged the
// same line already.
void errorOnce(const QString& format, const QList<LogArgument>& arguments);
} // namespace KeyringLog

} // namespace halvane
