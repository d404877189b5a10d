// "Secrets.plist" from bytes to the configuration record and the addresses
// built from it.
#include "FuzzSupport.h"

#include "auth/AuthorizeUrl.h"
#include "auth/CallbackQuery.h"
#include "config/DesktopConfiguration.h"
#include "config/PlistReader.h"
#include "platform/Log.h"

using namespace halvane;

// Each input is parsed as a property list, its text entries become the secrets a configuration is
// built from, and that configuration is passed to the URL builders. Results are discarded: an
// input fails only by crashing or by letting an exception escape.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The initialiser of a static runs once per process, so the sink is installed on the first
    // input and stays for later ones.
    static const bool quiet = [] {
        setLogSink(std::make_shared<MemoryLogSink>());
        return true;
    }();
    (void)quiet;
    static const QStringList keys{
        QStringLiteral("API_BASE_URL"),       QStringLiteral("WEB_APP_BASE_URL"),
        QStringLiteral("COGNITO_REGION"),     QStringLiteral("COGNITO_DOMAIN"),
        QStringLiteral("COGNITO_CLIENT_ID"),  QStringLiteral("COGNITO_REDIRECT_URI"),
        QStringLiteral("COGNITO_LOGOUT_URI"), QStringLiteral("HV_ENVIRONMENT"),
    };
    QString problem;
    const PlistDictionary dictionary = parsePlistDictionary(fuzz::bytesOf(data, size), keys, &problem);
    ConfigurationSources::TextMap secrets;
    // Entries that are not text are dropped, since the map handed to the configuration takes only
    // strings.
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
        if (it->isText)
            secrets.insert(it.key(), it->text);
    const DesktopConfiguration config = ConfigurationSources::build({}, secrets);
    (void)config.isValid();
    authorizeURL(config, QStringLiteral("challenge"), QStringLiteral("state"));
    logoutURL(config);
    cognitoTokenURL(config);
    callbackURLScheme(config.cognitoRedirectURI);
    // The base address is optional and is dereferenced below, so inputs that yield none skip these
    // two builders.
    if (config.webAppBaseURL) {
        nativeLoginURL(*config.webAppBaseURL, QStringLiteral("challenge"), QStringLiteral("state"),
                       config.cognitoRedirectURI);
        returnAddress(*config.webAppBaseURL);
    }
    return 0;
}
