/*
 * Turns the program's arguments into an action, a text to print and a list of URLs, without
 * printing or exiting itself. arguments makes the list from argv and parse reads it, stopping at
 * the first that applies: a failed parse, help, version. Only when none does are the URLs
 * collected.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace halvane {

namespace {

// Translations are looked up under the fixed context "CommandLine"; without one, the English
// source text comes back.
QString tr(const char* text)
{
    return QCoreApplication::translate("CommandLine", text);
}

// The toolkit's own options (-platform, -style, -display…), which QApplication
// takes from argv later. Accepted and hidden, so they neither fail the parse
// nor turn into URLs.
void addToolkitOptions(QCommandLineParser& parser)
{
    // Options that take the next argument with them. Declared as plain flags, "-platform xcb"
    // would leave "xcb" behind as a URL.
    const QStringList withValue{QStringLiteral("platform"),
                                QStringLiteral("platformpluginpath"),
                                QStringLiteral("platformtheme"),
                                QStringLiteral("plugin"),
                                QStringLiteral("qwindowgeometry"),
                                QStringLiteral("qwindowicon"),
                                QStringLiteral("qwindowtitle"),
                                QStringLiteral("style"),
                                QStringLiteral("stylesheet"),
                                QStringLiteral("session"),
                                QStringLiteral("display"),
                                QStringLiteral("geometry"),
                                QStringLiteral("name"),
                                QStringLiteral("title"),
                                QStringLiteral("visual")};
    // These stand alone. Declared with a value, "-sync" would swallow the URL that follows it.
    const QStringList flags{QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("sync"),
                            QStringLiteral("nograb"), QStringLiteral("dograb")};
    for (const QString& name : withValue) {
        // The value name is what makes the parser expect a value; the flags below are built
        // without one.
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString& name : flags) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

QString CommandLine::version()
{
    // The macro has to be a string literal, as QStringLiteral builds its data at compile time.
    return QStringLiteral(HALVANE_VERSION);
}

// Decodes argv in the locale's encoding and needs no application object. The program name stays in
// front, where parse expects it.
QStringList CommandLine::arguments(int argc, const char* const* argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

CommandLine CommandLine::parse(const QStringList& arguments)
{
    const QString program = QStringLiteral("halvane-desktop");
    QCommandLineParser parser;
    // "-platform xcb" as the toolkit spells its options, not "-p -l -a…".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        tr("Halvane Desktop: sign in to the agency's incident service and check its API.\n"
           "Configuration, environment variables, the log and exit statuses: man halvane-desktop"));
    // With the word mode set above, "-help" and "--help" are the same, but "-hv" is one unknown
    // name and fails instead of meaning both.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, tr("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           tr("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(versionOption);
    addToolkitOptions(parser);
    // This only describes the argument in the help text; the parser does not limit how many there
    // are or check what they look like.
    parser.addPositionalArgument(
        QStringLiteral("url"),
        tr("A halvane:// address to open, as the browser hands it back after sign-in. With Halvane Desktop "
           "already running, it goes to that instance."),
        QStringLiteral("[url…]"));

    CommandLine result;
    QStringList withProgram = arguments;
    // The parser takes the first entry as the program name and never as an option or URL, so an
    // empty list gets one.
    if (withProgram.isEmpty())
        withProgram.append(program);
    // parse() only reports a failure, such as an unknown option or a missing value; process()
    // would print the message and end the program itself.
    if (!parser.parse(withProgram)) {
        result.action = Action::fail;
        result.text = QStringLiteral("%1: %2\n").arg(program, parser.errorText())
                      + tr("Try '%1 --help' for more information.").arg(program) + u'\n';
        return result;
    }
    // Help comes before version, so with both given only the help is returned.
    if (parser.isSet(help)) {
        result.action = Action::printHelp;
        // The usage line names the program as the user types it, not the
        // path it was started by (or "<executable_name>" before an
        // application object exists).
        result.text = parser.helpText();
        const QString usage = QStringLiteral("Usage: ");
        // A translated help text may begin differently and is then left alone.
        if (result.text.startsWith(usage)) {
            // The name runs from the end of the prefix to the next space: in "Usage: ./build/app
            // [options]" that is from 7 to 18, and those 11 characters give way to the program
            // name.
            const qsizetype end = result.text.indexOf(u' ', usage.size());
            if (end > 0)
                result.text.replace(usage.size(), end - usage.size(), program);
        }
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.action = Action::printVersion;
        result.text = program + u' ' + version() + u'\n';
        return result;
    }
    // An empty argument, as a script passes for an unset variable in quotes, is no URL and is
    // dropped. The others are kept in order and as typed, whatever their scheme.
    for (const QString& url : parser.positionalArguments())
        if (!url.isEmpty())
            result.urls.append(url);
    return result;
}

} // namespace halvane
