#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace vok {

class AppContext;
class Console;
class KeyRequestService;
class LaunchService;
class ProjectService;

// The vok command: reads the command line, runs the command it names on the app's own services
// (the same project reading, launch, bundle builder, preferences and credential store as the
// window) and turns SIGINT and SIGTERM into the command's own way of stopping.
class CliApplication : public QObject {
    Q_OBJECT
public:
    // context: what vok is made of (makeToolContext); it outlives this object.
    CliApplication(Console& console, AppContext& context, QObject* parent = nullptr);
    ~CliApplication() override;

    // Runs the command line (arguments[0] is the program) and then ends the event loop with the
    // exit status.
    void start(QStringList arguments);

    // Runs the command line and gives the exit status. Never throws.
    QCoro::Task<int> run(QStringList arguments);

    // The text of `vok --help`.
    static QString helpText();

private:
    QCoro::Task<void> runAndExit(QStringList arguments);
    QCoro::Task<int> dispatch(QStringList arguments);
    QCoro::Task<int> runLaunch(QStringList arguments);
    QCoro::Task<int> runBundle(QStringList arguments);
    QCoro::Task<int> runHistory(QStringList arguments);
    QCoro::Task<int> runKey(QStringList arguments);
    // Prints the help of command, or of vok itself when command is empty. False for a command
    // that does not exist.
    bool printHelp(const QString& command);
    void onSignal(int signum);
    // Adds the certificate authorities of VOK_EXTRA_CA_FILE to those of the system.
    static void trustExtraCertificates();

    Console& m_console;
    AppContext& m_context;
    std::shared_ptr<ProjectService> m_projects;
    LaunchService* m_launches = nullptr;        // a child
    KeyRequestService* m_keyRequests = nullptr; // a child
    // Stops the running command; false when it has nothing to end first, so the process ends
    // at once.
    std::function<bool()> m_interrupt;
    bool m_interrupted = false;
};

} // namespace vok
