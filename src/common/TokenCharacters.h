#pragma once

#include <QString>

namespace halvane {

// Whether a token can travel in an HTTP header as it is: a JWT or an opaque
// token holds only visible ASCII characters (0x21 to 0x7E). A line break, a
// space, a control character or anything beyond ASCII would change the
// request it is put into, so such a value is never a token.
bool holdsOnlyTokenCharacters(const QString& token);

} // namespace halvane
