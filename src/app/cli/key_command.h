#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include "cli/command_error.h"
#include "services/preferences_service.h"

class QCommandLineParser;

namespace vok {

class Console;
class KeyRequestService;
class LineReader;

// What `vok key` was asked to do.
struct KeyOptions {
    enum class Action { set, request, list };
    Action action = Action::list;
    QString service; // for set and request
};

// `vok key`: the API keys of the publication services, in the same credential store entry that
// the app's Settings use. A key is read from standard input or from the service's approval flow,
// never from an argument (arguments show in process lists and shell histories), and no key is
// printed, but for one that a key request received and could not store, shown once on the
// terminal so that it is not lost.
class KeyCommand : public QObject {
    Q_OBJECT
public:
    // inputFd: where `key set` reads the key. canOpenBrowser: whether there is a display on
    // which `key request` may open the approval page.
    KeyCommand(Console& console, PreferencesService& preferences, KeyRequestService& requests,
               int inputFd, bool canOpenBrowser, QObject* parent = nullptr);
    ~KeyCommand() override;

    static QString summary();
    static void describe(QCommandLineParser& parser);
    static KeyOptions options(const QCommandLineParser& parser);

    // 0 done, 1 the credential store or the service failed, 2 no key given, 130 interrupted.
    // Never throws.
    QCoro::Task<int> run(KeyOptions options);

    // SIGINT or SIGTERM: ends a read of standard input or a key request in progress. True when
    // the command ends by itself soon after.
    bool interrupt();

private:
    QCoro::Task<int> set(QString service);
    QCoro::Task<int> request(QString service);
    QCoro::Task<int> list();
    QCoro::Task<ApiKeys> readStoredKeys();
    // Stores key for service and keeps the keys of the other services.
    QCoro::Task<void> store(QString service, QString key);
    // For a received key that could not be stored: shows it when standard output is a
    // terminal, and gives the error the command ends with.
    CommandError handOverUnstoredKey(const QString& service, const QString& key,
                                     const QString& reason);
    void showApprovalPage(const QString& approvalUrl, const QString& requestId);

    Console& m_console;
    PreferencesService& m_preferences;
    KeyRequestService& m_requests;
    int m_inputFd;
    bool m_canOpenBrowser;
    QPointer<LineReader> m_reader; // while `key set` waits for the key
    bool m_requesting = false;
    bool m_interrupted = false;
};

} // namespace vok
