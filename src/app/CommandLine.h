#pragma once

#include <QString>
#include <QStringList>

namespace halvane {

// The program's command line, read before anything needs a display, so that
// --help and --version answer on a machine without one and never reach a
// running instance. Everything that is not an option is a URL to open.
struct CommandLine {
    enum class Action {
        run,          // start, or hand the URLs to the running instance
        printHelp,    // print `text` to stdout, exit 0
        printVersion, // print `text` to stdout, exit 0
        fail,         // print `text` to stderr, exit 1
    };

    Action action = Action::run;
    QString text;
    QStringList urls;

    static QString version();
    // `arguments` starts with the program name, as argv does.
    static CommandLine parse(const QStringList& arguments);
    // The process's own argv, before any application object exists.
    static QStringList arguments(int argc, const char* const* argv);
};

} // namespace halvane
