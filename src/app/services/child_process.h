#pragma once

#include <functional>

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "util/utf8_stream_decoder.h"

class QProcess;

namespace vok {

// A child process whose output arrives as text: each of its two streams is decoded as UTF-8 on
// its own (a character split across reads stays whole), and both go to one callback as they
// arrive. Its exit code is the status when it exits by itself, minus the signal number when a
// signal ended it.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    struct Command {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        QProcessEnvironment environment;
        // Standard input reads nothing (the null device) instead of a pipe nobody writes to.
        bool nullInput = false;
    };
    using OutputCallback = std::function<void(const QString&)>;

    ChildProcess(Command command, OutputCallback onOutput, QObject* parent = nullptr);
    ~ChildProcess() override;

    // Completes once the process runs (true) or could not start (false; errorString says why).
    QCoro::Task<bool> start();
    QString errorString() const;
    qint64 processId() const;
    bool hasExited() const { return m_exited; }
    int exitCode() const { return m_exitCode; }
    // Completes when the process has ended, with its exit code.
    QCoro::Task<int> waitForExit();
    // Blocks at most ms milliseconds for the end: for a destructor, with no event loop left.
    bool waitForFinished(int ms);

signals:
    void exited(int exitCode);

private:
    QProcess* m_process;
    OutputCallback m_onOutput;
    Utf8StreamDecoder m_standardOutput;
    Utf8StreamDecoder m_standardError;
    bool m_exited = false;
    int m_exitCode = 0;
};

} // namespace vok
