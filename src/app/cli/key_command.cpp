/*
 * Stores, requests and lists API keys. options checks the arguments; run awaits the chosen action
 * and turns whatever it throws into a message and an exit status. set reads a line through a
 * LineReader, while request checks the credential store, waits for the approval and then stores
 * the key it received. Both register the key with the console as a secret before they try to store
 * it. interrupt sets a flag and cancels the wait in progress, and the action checks that flag
 * after its wait, before anything is stored. The flag is never cleared, so an interrupted object
 * cannot serve another run.
 */
#include "cli/key_command.h"

#include <exception>
#include <optional>

#include <QCommandLineParser>
#include <QProcess>

#include "cli/command_error.h"
#include "cli/console.h"
#include "cli/line_reader.h"
#include "services/key_request_service.h"
#include "services/preferences_service.h"

namespace vok {

namespace {

const QString kSet = QStringLiteral("set");
const QString kRequest = QStringLiteral("request");
const QString kList = QStringLiteral("list");

} // namespace

KeyCommand::KeyCommand(Console& console, PreferencesService& preferences,
                       KeyRequestService& requests, int inputFd, bool canOpenBrowser,
                       QObject* parent)
    : QObject(parent), m_console(console), m_preferences(preferences), m_requests(requests),
      m_inputFd(inputFd), m_canOpenBrowser(canOpenBrowser) {}

KeyCommand::~KeyCommand() = default;

QString KeyCommand::summary() {
    return QStringLiteral("Store, request or list the API keys of publication services");
}

void KeyCommand::describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "The API keys of the publication services, kept in the system's credential store (the "
        "Secret Service) in the same entry as the app's Settings. No key is printed, but one "
        "that a request received and could not store (see below).\n"
        "\n"
        "  set SERVICE      Read a key from standard input (one line; the line break is not "
        "part of it) and store it for SERVICE. On a terminal, what is typed is not shown. The "
        "key is never taken from an argument.\n"
        "  request SERVICE  Ask SERVICE for a new key: prints the address of the approval page "
        "and the request ID, opens the page in the browser when there is a display (DISPLAY "
        "or WAYLAND_DISPLAY), waits until the request is approved, and stores the key. Nothing "
        "is asked for while the credential store cannot keep a key. Should storing fail once "
        "the key is received, the key is printed once on standard output when that is a "
        "terminal, so that it is not lost.\n"
        "  list             Print the services that have a key, one per line.\n"
        "\n"
        "SERVICE is the service as a site names it in package.json (a host name such as "
        "vok.trenno.dev, without \"https://\"): a launch looks its key up by that text.\n"
        "\n"
        "Exit status: 0 done; 1 the credential store or the service failed; 2 a usage error "
        "or no key on standard input; 130 interrupted."));
    parser.addPositionalArgument(QStringLiteral("ACTION"), QStringLiteral("set, request or list."),
                                 QStringLiteral("set SERVICE | request SERVICE | list"));
}

KeyOptions KeyCommand::options(const QCommandLineParser& parser) {
    // The first positional argument is the command's own name.
    const QStringList positional = parser.positionalArguments().mid(1);
    if (positional.isEmpty())
        throw CommandError(QStringLiteral("key needs an action: set SERVICE, request SERVICE "
                                          "or list"));
    const QString action = positional.first();
    KeyOptions options;
    if (action == kList) {
        if (positional.size() != 1)
            throw CommandError(QStringLiteral("key list takes no arguments"));
        options.action = KeyOptions::Action::list;
        return options;
    }
    if (action != kSet && action != kRequest)
        throw CommandError(
            QStringLiteral("unknown key action \"%1\": use set, request or list").arg(action));
    options.action = action == kSet ? KeyOptions::Action::set : KeyOptions::Action::request;
    // positional still holds the action, so "set example.org" has size 2: a size of 1 lacks the
    // service, and 3 or more has something extra. The message for set does not repeat the extra
    // argument, as it may be the key itself.
    if (positional.size() == 1)
        throw CommandError(QStringLiteral("key %1 needs a SERVICE").arg(action));
    if (positional.size() > 2)
        throw CommandError(
            action == kSet
                ? QStringLiteral("key set takes only a SERVICE: the key comes from standard input")
                : QStringLiteral("key request takes only a SERVICE"));
    options.service = positional[1];
    // Trimming serves only this check. The service is kept exactly as typed, because a launch
    // looks the key up by that text.
    if (options.service.trimmed().isEmpty())
        throw CommandError(QStringLiteral("key %1 needs a SERVICE").arg(action));
    return options;
}

QCoro::Task<int> KeyCommand::run(KeyOptions options) {
    int status = kExitFailure;
    std::exception_ptr error;
    try {
        switch (options.action) {
        case KeyOptions::Action::set: {
            status = co_await set(options.service);
            break;
        }
        case KeyOptions::Action::request: {
            status = co_await request(options.service);
            break;
        }
        case KeyOptions::Action::list: {
            status = co_await list();
            break;
        }
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A CommandError keeps its own status, such as 130 after an interrupt; any other exception
    // gives 1.
    if (error) {
        status = exitStatusOf(error);
        m_console.error(userText(error));
    }
    co_return status;
}

QCoro::Task<int> KeyCommand::set(QString service) {
    auto* reader = new LineReader(m_inputFd, this);
    // Lets interrupt reach the reader while the read is pending. As a QPointer it becomes null by
    // itself when the reader is deleted.
    m_reader = reader;
    // The prompt appears only when a person types the key, and goes to standard error so that
    // standard output holds nothing but the result.
    const bool prompt = reader->isTerminal();
    if (prompt)
        m_console.err(QStringLiteral("API key for %1: ").arg(service));
    std::optional<QString> key;
    std::exception_ptr error;
    try {
        key = co_await reader->readLine(/*hideTyping=*/true);
    } catch (...) {
        error = std::current_exception();
    }
    // Deletion waits for the event loop, in case code of the reader is still on the call stack
    // when this coroutine resumes.
    reader->deleteLater();
    // The Enter typed while typing is hidden is not shown either, so the prompt's line is ended
    // here.
    if (prompt)
        m_console.err(QStringLiteral("\n"));
    if (error)
        std::rethrow_exception(error);
    // Has to come before the check for a missing key: a cancelled read that gives no line would
    // otherwise be reported as empty input with status 2 instead of 130.
    if (m_interrupted)
        throw CommandError(QStringLiteral("interrupted; nothing stored"), kExitInterrupted);
    if (!key || key->isEmpty())
        throw CommandError(
            QStringLiteral("no API key on standard input; give it as one line, for example "
                           "printenv KEY | vok key set %1")
                .arg(service));
    // Registered before storing, so that an error text of the credential store that quotes the key
    // shows the mask instead.
    m_console.addSecret(*key);
    co_await store(service, *key);
    m_console.out(QStringLiteral("Stored the API key for %1\n").arg(service));
    co_return kExitSuccess;
}

QCoro::Task<int> KeyCommand::request(QString service) {
    const KeyRequestService::ApprovalCallback onApproval = [this](QString url, QString id) {
        showApprovalPage(url, id);
    };
    // Set before the store is checked, so that an interrupt during the check is accepted as well:
    // interrupt returns true, and the request below is then skipped.
    m_requesting = true;
    // The service hands a key out once: one that cannot be kept is lost while the service
    // lists it as active. So nothing is asked for while the store would refuse it.
    std::exception_ptr storeError;
    try {
        co_await m_preferences.checkApiKeyStore();
    } catch (...) {
        storeError = std::current_exception();
    }
    if (storeError) {
        m_requesting = false;
        // simplified turns line breaks and runs of spaces into single spaces, so a reason of
        // several lines still fits the one-line message. The status is given because a
        // CommandError would otherwise exit with 2, as for a usage error.
        throw CommandError(QStringLiteral("no key requested, as the credential store cannot keep "
                                          "one: %1 Without a keyring, vok launch takes its key "
                                          "from VOK_API_KEY.")
                               .arg(userText(storeError).simplified()),
                           kExitFailure);
    }
    QString key;
    std::exception_ptr error;
    // An interrupt that came during the store check had no request to cancel yet, so the flag is
    // what keeps one from being started.
    if (!m_interrupted) {
        try {
            key = co_await m_requests.requestAndAwaitKey(onApproval, service);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // From here on there is no request left to cancel, so an interrupt while the key is being
    // stored returns false.
    m_requesting = false;
    // Looked at before the error: whatever error a cancelled request ends with, the command
    // reports the interrupt and exits with 130.
    if (m_interrupted)
        throw CommandError(QStringLiteral("key request cancelled; nothing stored"),
                           kExitInterrupted);
    if (error)
        throw CommandError(userText(error), kExitFailure);
    m_console.addSecret(key);
    std::exception_ptr storing;
    try {
        co_await m_preferences.setApiKey(service, key);
    } catch (...) {
        storing = std::current_exception();
    }
    // Thrown even when the key could be shown to the user, so that a script sees status 1 and does
    // not take the key for stored. setApiKey is called directly above, not through store, because
    // the bare reason is needed here.
    if (storing)
        throw handOverUnstoredKey(service, key, userText(storing).simplified());
    m_console.out(QStringLiteral("Stored the API key for %1\n").arg(service));
    co_return kExitSuccess;
}

CommandError KeyCommand::handOverUnstoredKey(const QString& service, const QString& key,
                                             const QString& reason) {
    // The store failed after the check passed (the keyring locked or gone meanwhile). The key
    // is shown once, on the terminal only: a pipe or a file may end up in a log.
    if (m_console.isTerminal()) {
        // This text goes through the redaction, so a reason that quotes the key shows the mask.
        // The explanation comes first and the key follows alone on its own line, easy to copy.
        m_console.out(QStringLiteral("The API key for %1 could not be stored: %2\n"
                                     "Here it is, shown only this once. Keep it: store it with "
                                     "\"vok key set %1\" once the keyring works, or give it to "
                                     "vok launch in VOK_API_KEY.\n")
                          .arg(service, reason));
        // request has already registered the key as a secret, so out would print only the mask
        // here.
        m_console.showSecretOnTerminal(key);
        return CommandError(
            QStringLiteral("the API key for %1 was not stored; it is printed above, once")
                .arg(service),
            kExitFailure);
    }
    return CommandError(QStringLiteral("the API key for %1 could not be stored: %2 It is not "
                                       "printed, since standard output is not a terminal; the "
                                       "service lists it as active until you revoke it there. "
                                       "Request another once the keyring works.")
                            .arg(service, reason),
                        kExitFailure);
}

// Called back through onApproval while request is still waiting for the key. The address and the
// ID go to standard output and the advice to standard error, so a script can read the first two
// from a pipe.
void KeyCommand::showApprovalPage(const QString& approvalUrl, const QString& requestId) {
    m_console.out(QStringLiteral("Approval page: %1\n").arg(approvalUrl));
    if (!requestId.isEmpty())
        m_console.out(QStringLiteral("Request ID: %1\n").arg(requestId));
    bool opened = false;
    // startDetached tells only whether xdg-open was started, not whether a page appeared, which is
    // why the address is printed in any case. It is passed as an argument of its own, with no
    // shell to interpret its characters.
    if (m_canOpenBrowser)
        opened = QProcess::startDetached(QStringLiteral("xdg-open"), {approvalUrl});
    m_console.err(opened ? QStringLiteral("Opened the approval page in the browser; waiting for "
                                          "the request to be approved…\n")
                         : QStringLiteral("Open the approval page in a browser; waiting for the "
                                          "request to be approved…\n"));
}

QCoro::Task<int> KeyCommand::list() {
    const ApiKeys keys = co_await readStoredKeys();
    // An entry may exist with an empty key; such a service has no key and is left out.
    for (const ApiKey& entry : keys) {
        if (!entry.key.isEmpty())
            m_console.out(entry.service + QLatin1Char('\n'));
    }
    // These go to standard error and leave the status at 0, so standard output remains a plain
    // list with one service per line.
    for (const QString& service : m_preferences.unreadableApiKeyServices())
        m_console.error(QStringLiteral("the stored entry for %1 is nested too deeply to read; "
                                       "store its key again with \"vok key set %1\"")
                            .arg(service));
    co_return kExitSuccess;
}

QCoro::Task<ApiKeys> KeyCommand::readStoredKeys() {
    std::exception_ptr error;
    ApiKeys keys;
    try {
        keys = co_await m_preferences.getApiKeys();
    } catch (...) {
        error = std::current_exception();
    }
    // Any failure becomes a CommandError that names the credential store and exits with 1; without
    // this, run would print the bare error text.
    if (error)
        throw CommandError(QStringLiteral("the credential store could not be read: ") +
                               userText(error).simplified(),
                           kExitFailure);
    co_return keys;
}

// Used by set, where the user still has the key and a plain error is enough. request needs more
// than that, since its key would be lost, and so handles a failure itself.
QCoro::Task<void> KeyCommand::store(QString service, QString key) {
    std::exception_ptr error;
    try {
        co_await m_preferences.setApiKey(std::move(service), std::move(key));
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        throw CommandError(QStringLiteral("the key could not be stored: ") +
                               userText(error).simplified(),
                           kExitFailure);
}

bool KeyCommand::interrupt() {
    // A second signal gets false even when the first wait has not ended yet, so a cancellation
    // that hangs cannot keep the process alive.
    if (m_interrupted)
        return false;
    m_interrupted = true;
    // cancel and cancelRequest only end the wait; the message and the status 130 come from set or
    // request once it resumes and finds the flag set.
    if (m_reader) {
        m_reader->cancel();
        return true;
    }
    if (m_requesting) {
        m_requests.cancelRequest();
        return true;
    }
    // Reached when nothing is waiting that could be cancelled, for example while list reads the
    // credential store. The command will not stop by itself then, so ending it is left to the
    // caller.
    return false;
}

} // namespace vok
