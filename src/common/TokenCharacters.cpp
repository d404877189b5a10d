/*
 * Checks a token's UTF-16 units one by one.
 */
#include "common/TokenCharacters.h"

#include <algorithm>

namespace halvane {

bool holdsOnlyTokenCharacters(const QString& token)
{
    // An empty token passes: all_of is true over nothing.
    return std::all_of(token.cbegin(), token.cend(),
                       [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7E; });
}

} // namespace halvane
