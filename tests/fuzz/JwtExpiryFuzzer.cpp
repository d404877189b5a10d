// The "exp" reader of stored id tokens: any text is expired or not, never a crash.
#include "FuzzSupport.h"

#include "session/SessionStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    halvane::SessionStore::isJWTExpired(halvane::fuzz::textOf(data, size), halvane::Clock::nowSeconds());
    return 0;
}
