#pragma once

#include "webauth/ExtraCaVerifier.h"

#include <QString>

namespace halvane::SheetAuthorities {

// The system's certificate store as the application's HTTPS client reads
// it: the directory update-ca-certificates keeps, with its hashed names.
QString systemDirectory();

// Every source of authorities the sheet trusts beyond the engine's own, in
// one place: the system store (test builds of the helper name a private copy
// of one) and the extra bundle the application names in its request (empty:
// none).
AuthoritySources forRequest(const QString& extraCaFile, const QString& systemStore = systemDirectory());

} // namespace halvane::SheetAuthorities
