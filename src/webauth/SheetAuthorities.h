#pragma once

#include "webauth/ExtraCaVerifier.h"

#include <QString>

namespace halvane::SheetAuthorities {

// The system's certificate store as the application's HTTPS client reads
// it: the directory update-ca-certificates keeps, with its hashed names.
QString systemDirectory();
// Test builds of the helper point it at a private copy of a store.
void setSystemDirectoryForTesting(const QString& directory);

// Every source of authorities the sheet trusts beyond the engine's own, in
// one place: the system store and the extra bundle the application names in
// its request (empty: none).
AuthoritySources forRequest(const QString& extraCaFile);

} // namespace halvane::SheetAuthorities
