// The readers of a callback URL's query: code, state, error and description.
#include "FuzzSupport.h"

#include "auth/CallbackQuery.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = halvane::fuzz::textOf(data, size);
    // Both ways a URL reaches the readers: as handed over (tolerant) and as
    // a strict parse.
    for (const QUrl& url : {QUrl(text), QUrl(text, QUrl::StrictMode)}) {
        halvane::callbackCode(url);
        halvane::callbackState(url);
        if (const auto error = halvane::callbackError(url))
            (void)error->error.size();
    }
    return 0;
}
