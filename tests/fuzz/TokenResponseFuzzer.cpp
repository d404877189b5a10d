// The decoders of token endpoint answers, and the cut of an error body to
// its first characters.
#include "FuzzSupport.h"

#include "auth/CognitoTokenResponse.h"
#include "common/TextCut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = halvane::fuzz::bytesOf(data, size);
    try {
        halvane::CognitoTokenResponse::decode(body);
    } catch (const halvane::JsonDecodingError& error) {
        (void)error.localizedDescription();
    }
    try {
        halvane::CognitoOAuthErrorBody::decode(body);
    } catch (const halvane::JsonDecodingError& error) {
        (void)error.localizedDescription();
    }
    halvane::firstCharacters(halvane::fuzz::textOf(data, size), 500);
    return 0;
}
