/*
 * Runs one vok command from its arguments to the exit status of the process. Parsing has two
 * stages: dispatch() reads the options of vok itself and picks the command, then the command's run
 * method parses the rest with a parser of its own. Errors travel as exceptions up to run(), which
 * prints them and turns them into a status, and runAndExit() hands that to the event loop. Signals
 * take another path: onSignal() asks the running command, through m_interrupt, to stop, or ends
 * the process itself.
 */
#include "cli/cli_application.h"

#include <unistd.h>

#include <csignal>
#include <exception>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "app_info.h"
#include "build_settings.h"
#include "cli/bundle_command.h"
#include "cli/history_command.h"
#include "publish/bundle_builder.h"
#include "cli/command_error.h"
#include "cli/console.h"
#include "cli/key_command.h"
#include "cli/launch_command.h"
#include "cli/terminal_text.h"
#include "context/app_context.h"
#include "net/extra_certificate_authorities.h"
#include "platform/signal_bridge.h"
#include "publish/launch_service.h"
#include "services/key_request_service.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "services/task_build_runner.h"

namespace vok {

namespace {

constexpr int kHelpWidth = 79;

const QString kLaunch = QStringLiteral("launch");
const QString kBundle = QStringLiteral("bundle");
const QString kKey = QStringLiteral("key");
const QString kHistory = QStringLiteral("history");
const QString kHelp = QStringLiteral("help");

QString programName() {
    return QStringLiteral("vok");
}

// A parser for one command; its usage line reads "vok COMMAND [options] ...".
void prepareParser(QCommandLineParser& parser, const QString& command, const QString& summary) {
    // "-help" is read as "--help" and not as the short options h, e, l and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Not addHelpOption(), which adds --help-all for options of Qt that vok does not take.
    parser.addOption(
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Print this help.")});
    // The command's name is its own first positional argument, which is why the options() methods
    // skip one entry. It has to be added before describe() adds others, because printHelp() looks
    // for the name right after "[options]".
    parser.addPositionalArgument(command, summary, command);
}

// Parses the command's arguments; throws CommandError for options it does not know.
void parseCommand(QCommandLineParser& parser, const QString& command, QStringList arguments) {
    // parse() only reports a bad option, where QCommandLineParser::process() would print a message
    // and end the process on its own.
    if (!parser.parse(arguments))
        throw CommandError(
            QStringLiteral("%1 (see \"vok %2 --help\")").arg(parser.errorText(), command));
}

bool helpAsked(const QCommandLineParser& parser) {
    return parser.isSet(QStringLiteral("help"));
}

} // namespace

CliApplication::CliApplication(Console& console, AppContext& context, QObject* parent)
    : QObject(parent), m_console(console), m_context(context) {
    auto& bridge = SignalBridge::instance();
    bridge.subscribe(SIGINT);
    bridge.subscribe(SIGTERM);
    connect(&bridge, &SignalBridge::received, this, &CliApplication::onSignal);
}

CliApplication::~CliApplication() = default;

QString CliApplication::helpText() {
    // The four summaries go in with a single arg() call, so a % sign inside one of them is left
    // alone. Wrapping comes last and therefore sees the lines at their real length.
    return wrapText(
        QStringLiteral(
            "Usage: vok COMMAND [options] [arguments]\n"
            "\n"
            "Publishes the sites of Vantre Vok projects from a terminal or a CI job, with the "
            "same steps as the app's window, and keeps the API keys of the publication "
            "services.\n"
            "\n"
            "Commands:\n"
            "  launch [PROJECT_DIR]       %1\n"
            "  bundle DIR                 %2\n"
            "  key set|request|list       %3\n"
            "  history [PROJECT_DIR]      %4\n"
            "  help [COMMAND]             Print this help, or a command's\n"
            "\n"
            "Run \"vok COMMAND --help\" for the options of a command.\n"
            "\n"
            "Options:\n"
            "  -h, --help                 Print this help.\n"
            "  -v, --version              Print the version.\n"
            "\n"
            "Environment:\n"
            "  VOK_API_KEY                The API key for vok launch. When it is set, the "
            "credential store is not read.\n"
            "  VOK_EXTRA_CA_FILE          A PEM file of certificate authorities to trust beside "
            "the system's, for a publication service whose certificate a private authority "
            "issued (a staging service, a local one).\n"
            "  NO_COLOR                   Any value turns the colours of the terminal output "
            "off.\n"
            "\n"
            "Files: the project list and preferences of the app in "
            "~/.config/dev.trenno/vok.ini, API keys in the Secret Service, the managed Bun "
            "runtime in ~/.local/share/dev.trenno/vok/binaries/.\n"
            "\n"
            "Exit status: 0 success (for launch: the site is live); 1 the command failed; 2 a "
            "usage or setup error; 130 interrupted by SIGINT or SIGTERM.\n")
            .arg(LaunchCommand::summary(), BundleCommand::summary(), KeyCommand::summary(),
                 HistoryCommand::summary()),
        kHelpWidth);
}

void CliApplication::start(QStringList arguments) {
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without an
    // owner.
    runAndExit(std::move(arguments));
}

QCoro::Task<void> CliApplication::runAndExit(QStringList arguments) {
    const int status = co_await run(std::move(arguments));
    // Queued, because a command that needs no event loop (help) ends before exec() starts,
    // and exit() is ignored while no loop runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
        Qt::QueuedConnection);
}

QCoro::Task<int> CliApplication::run(QStringList arguments) {
    int status = kExitFailure;
    std::exception_ptr error;
    try {
        status = co_await dispatch(std::move(arguments));
    } catch (...) {
        error = std::current_exception();
    }
    // When a command throws, the reset at the end of its run method is skipped. The callback
    // refers to a command that was local to that method, so it must not stay callable.
    m_interrupt = nullptr;
    if (error) {
        status = exitStatusOf(error);
        m_console.error(userText(error));
    }
    co_return status;
}

QCoro::Task<int> CliApplication::dispatch(QStringList arguments) {
    // The parser takes the first entry for the program's name and skips it. An empty list
    // therefore becomes "vok" alone, which ends below with the help text and the usage status.
    if (arguments.isEmpty())
        arguments.append(programName());
    // Options of vok itself come before the command; everything after the command is the
    // command's, parsed by its own parser.
    QCommandLineParser parser;
    // Parsing of options stops at the first positional argument. "vok launch --help" leaves
    // "launch" and "--help" in rest, for the launch parser, while "vok --help launch" sets help
    // here.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Print the version."));
    parser.addOptions({help, version});
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("The command."));
    if (!parser.parse(arguments))
        throw CommandError(QStringLiteral("%1 (see \"vok --help\")").arg(parser.errorText()));
    // Tested before help, so the version is printed when both options are given.
    if (parser.isSet(version)) {
        m_console.out(QStringLiteral("vok %1\n").arg(QString::fromUtf8(build::kAppVersion)));
        co_return kExitSuccess;
    }
    if (parser.isSet(help)) {
        m_console.out(helpText());
        co_return kExitSuccess;
    }
    const QStringList rest = parser.positionalArguments();
    if (rest.isEmpty()) {
        // Help that nobody asked for goes to err() with the usage status; help that was asked for
        // goes to out() with success.
        m_console.err(helpText());
        co_return kExitUsage;
    }
    const QString first = rest.first();
    if (first == kHelp) {
        // value() gives an empty string for a plain "vok help", and printHelp() answers that with
        // the general text.
        const QString command = rest.value(1);
        // The size is tested first, so nothing is printed when there are too many words: "vok help
        // key set" fails with: no command "key set".
        if (rest.size() > 2 || !printHelp(command))
            throw CommandError(QStringLiteral("no command \"%1\" (see \"vok --help\")")
                                   .arg(rest.mid(1).join(QLatin1Char(' '))));
        co_return kExitSuccess;
    }
    // Puts the program's name back in front, because the command's parser skips the first entry
    // too. "vok bundle site" gives "bundle", "site" in rest and "vok", "bundle", "site" here.
    arguments = QStringList{arguments.first()} + rest;
    if (first == kLaunch) {
        co_return co_await runLaunch(arguments);
    }
    if (first == kBundle) {
        co_return co_await runBundle(arguments);
    }
    if (first == kKey) {
        co_return co_await runKey(arguments);
    }
    if (first == kHistory) {
        co_return co_await runHistory(arguments);
    }
    throw CommandError(QStringLiteral("unknown command \"%1\" (see \"vok --help\")").arg(first));
}

// Returns false, with nothing printed, for a name that is not a command with a parser; the caller
// then words the error. An empty name means the general help.
bool CliApplication::printHelp(const QString& command) {
    if (command.isEmpty()) {
        m_console.out(helpText());
        return true;
    }
    QCommandLineParser parser;
    if (command == kLaunch) {
        prepareParser(parser, command, LaunchCommand::summary());
        LaunchCommand::describe(parser);
    } else if (command == kBundle) {
        prepareParser(parser, command, BundleCommand::summary());
        BundleCommand::describe(parser);
    } else if (command == kKey) {
        prepareParser(parser, command, KeyCommand::summary());
        KeyCommand::describe(parser);
    } else if (command == kHistory) {
        prepareParser(parser, command, HistoryCommand::summary());
        HistoryCommand::describe(parser);
    } else {
        return false;
    }
    // Qt's usage line reads "<program as started> [options] <command> ..."; people type
    // "vok <command> [options] ...".
    QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    // For bundle, "Usage: /usr/bin/vok [options] bundle DIR" is cut after the marker " [options]
    // bundle", and the " DIR" that remains follows "Usage: vok bundle [options]".
    const QString marker = QStringLiteral(" [options] ") + command;
    // Only the first line is searched, so the same words in a description further down are not
    // touched. If the marker is not found, Qt's text is printed as it is.
    const qsizetype at = text.left(lineEnd).indexOf(marker);
    if (at >= 0)
        text = QStringLiteral("Usage: %1 %2 [options]").arg(programName(), command) +
               text.mid(at + marker.size());
    m_console.out(wrapText(text, kHelpWidth));
    return true;
}

QCoro::Task<int> CliApplication::runLaunch(QStringList arguments) {
    QCommandLineParser parser;
    prepareParser(parser, kLaunch, LaunchCommand::summary());
    LaunchCommand::describe(parser);
    parseCommand(parser, kLaunch, arguments);
    // Comes before options(), which may refuse missing arguments: help has to work without them.
    if (helpAsked(parser)) {
        printHelp(kLaunch);
        co_return kExitSuccess;
    }
    LaunchOptions options = LaunchCommand::options(parser);
    // Runs before the services are made, so a problem with the extra authorities ends the command
    // before any launch work begins.
    trustExtraCertificates();

    m_projects = m_context.makeProjectService();
    // release() gives up the smart pointer's ownership and setParent() hands it to this object,
    // which deletes the service with its other children. The service thus stays alive after the
    // local command that is given a reference to it.
    m_launches = m_context.makeLaunchService().release();
    m_launches->setParent(this);
    LaunchCommand command(m_console, *m_projects, m_context.preferences(), *m_launches);
    // Captures a local by reference, so it is valid only until this coroutine ends; it is cleared
    // right after the command has run.
    m_interrupt = [&command] { return command.interrupt(); };
    std::optional<QString> environmentKey;
    // A variable that is set but empty still gives a value, an empty one, so the command can tell
    // it from one that is not set.
    if (qEnvironmentVariableIsSet("VOK_API_KEY"))
        environmentKey = qEnvironmentVariable("VOK_API_KEY");
    const int status = co_await command.run(std::move(options), std::move(environmentKey));
    m_interrupt = nullptr;
    co_return status;
}

// Leaves m_interrupt unset, so the first SIGINT or SIGTERM during a bundle ends the process at
// once in onSignal(). runHistory() does the same.
QCoro::Task<int> CliApplication::runBundle(QStringList arguments) {
    QCommandLineParser parser;
    prepareParser(parser, kBundle, BundleCommand::summary());
    BundleCommand::describe(parser);
    parseCommand(parser, kBundle, arguments);
    if (helpAsked(parser)) {
        printHelp(kBundle);
        co_return kExitSuccess;
    }
    BundleOptions options = BundleCommand::options(parser);
    BundleCommand command(m_console, BundleBuilder::hashCacheFolder(m_context.cacheDirectory()));
    co_return co_await command.run(std::move(options));
}

QCoro::Task<int> CliApplication::runHistory(QStringList arguments) {
    QCommandLineParser parser;
    prepareParser(parser, kHistory, HistoryCommand::summary());
    HistoryCommand::describe(parser);
    parseCommand(parser, kHistory, arguments);
    if (helpAsked(parser)) {
        printHelp(kHistory);
        co_return kExitSuccess;
    }
    HistoryOptions options = HistoryCommand::options(parser);
    // Held in a member, because the command gets a reference that has to stay valid while it is
    // suspended.
    m_projects = m_context.makeProjectService();
    HistoryCommand command(m_console, *m_projects, m_context.launchHistory());
    co_return co_await command.run(std::move(options));
}

QCoro::Task<int> CliApplication::runKey(QStringList arguments) {
    QCommandLineParser parser;
    prepareParser(parser, kKey, KeyCommand::summary());
    KeyCommand::describe(parser);
    parseCommand(parser, kKey, arguments);
    if (helpAsked(parser)) {
        printHelp(kKey);
        co_return kExitSuccess;
    }
    KeyOptions options = KeyCommand::options(parser);
    // Only a request loads the extra authorities, so a bad certificate file does not stop "key
    // set" or "key list".
    if (options.action == KeyOptions::Action::request)
        trustExtraCertificates();
    m_keyRequests = new KeyRequestService(KeyRequestLimits(), this);
    // Either an X11 or a Wayland display will do; a variable that is set but empty counts as no
    // display.
    const bool hasDisplay =
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    KeyCommand command(m_console, m_context.preferences(), *m_keyRequests, STDIN_FILENO,
                       hasDisplay);
    m_interrupt = [&command] { return command.interrupt(); };
    const int status = co_await command.run(std::move(options));
    m_interrupt = nullptr;
    co_return status;
}

// Turns a problem returned as text into the exception that run() prints and maps to an exit
// status. No value means there is nothing to report.
void CliApplication::trustExtraCertificates() {
    if (const std::optional<QString> problem = trustExtraCertificateAuthorities())
        throw CommandError(*problem);
}

void CliApplication::onSignal(int signum) {
    if (signum != SIGINT && signum != SIGTERM)
        return;
    // The flag is set before the callback is called, so whatever signal comes next counts as the
    // second one.
    const bool first = !m_interrupted;
    m_interrupted = true;
    // A callback that returns true has taken over: the command winds down and its status leaves
    // through run(). With false, or with no callback, the code goes on to _exit(), which skips
    // destructors. SIGTERM ends with the same status as SIGINT there.
    if (first && m_interrupt && m_interrupt())
        return;
    // Nothing to wait for, or a second interrupt: the process ends now, as a shell expects of
    // Ctrl-C.
    m_console.error(first ? QStringLiteral("interrupted")
                          : QStringLiteral("interrupted again; quitting without waiting"));
    ::_exit(kExitInterrupted);
}

} // namespace vok
