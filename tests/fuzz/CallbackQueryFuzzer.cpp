// The readers of a callback URL's query: code, state, error and description.
#include "FuzzSupport.h"

#include "auth/CognitoWebAuthCoordinator.h"

#include <QUrl>

using halvane::CognitoWebAuthCoordinator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = halvane::fuzz::textOf(data, size);
    // Both ways a URL reaches the readers: as handed over (tolerant) and as
    // a strict parse.
    for (const QUrl& url : {QUrl(text), QUrl(text, QUrl::StrictMode)}) {
        CognitoWebAuthCoordinator::callbackCode(url);
        CognitoWebAuthCoordinator::callbackState(url);
        if (const auto error = CognitoWebAuthCoordinator::callbackError(url))
            (void)error->error.size();
    }
    return 0;
}
