/*
 * Runs a QProcess and turns its signals into decoded text, an exit code and awaitable results. The
 * constructor wires the output and exit handlers, start() launches the process, and waitForExit()
 * completes through the exited signal.
 */
#include "services/child_process.h"

#include <QProcess>

#include <QCoroSignal>

#include "util/shared_operation.h"

namespace vok {

ChildProcess::ChildProcess(Command command, OutputCallback onOutput, QObject* parent)
    : QObject(parent), m_process(new QProcess(this)), m_onOutput(std::move(onOutput)) {
    m_process->setProgram(command.program);
    m_process->setArguments(command.arguments);
    m_process->setWorkingDirectory(command.workingDirectory);
    m_process->setProcessEnvironment(command.environment);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    if (command.nullInput)
        m_process->setStandardInputFile(QProcess::nullDevice());
    // A read that ends inside a character may decode to nothing yet; the callback is then not
    // called.
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        const QString text = m_standardOutput.decode(m_process->readAllStandardOutput());
        if (!text.isEmpty())
            m_onOutput(text);
    });
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        const QString text = m_standardError.decode(m_process->readAllStandardError());
        if (!text.isEmpty())
            m_onOutput(text);
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // Both members are set before the signal, because waiters resumed by it read them. A
        // process ended by signal 9 gives -9.
        m_exited = true;
        m_exitCode = status == QProcess::NormalExit ? code : -code;
        emit exited(m_exitCode);
    });
}

ChildProcess::~ChildProcess() = default;

QCoro::Task<bool> ChildProcess::start() {
    // Started, or failed to start: whichever the process reports first.
    auto outcome = std::make_shared<SharedOperation<bool>>();
    // Connected before the launch, since a failure can be reported from within QProcess::start
    // itself.
    connect(m_process, &QProcess::started, outcome.get(), [outcome] { outcome->succeed(true); });
    connect(m_process, &QProcess::errorOccurred, outcome.get(),
            [outcome](QProcess::ProcessError error) {
                // Other errors, such as a crash, come after the start and must not settle it.
                if (error == QProcess::FailedToStart)
                    outcome->succeed(false);
            });
    m_process->start(QIODevice::ReadOnly);
    co_return co_await outcome->result();
}

QString ChildProcess::errorString() const {
    return m_process->errorString();
}

qint64 ChildProcess::processId() const {
    return m_process->processId();
}

QCoro::Task<int> ChildProcess::waitForExit() {
    // exited fires once, so waiting for it after the end would never complete.
    if (!m_exited)
        co_await qCoro(this, &ChildProcess::exited);
    co_return m_exitCode;
}

bool ChildProcess::waitForFinished(int ms) {
    return m_process->waitForFinished(ms);
}

} // namespace vok
