#pragma once

#include <QStringList>
#include <QTextStream>

namespace vok::host {

// `vok-host keys` (add, list, revoke, requests, approve) and `vok-host admin-token`.
class KeyCommands {
public:
    KeyCommands(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

    // The commands' arguments; the exit status. Throw UsageError for arguments that do not make
    // the command.
    int keys(const QStringList& arguments);
    int adminToken(const QStringList& arguments);

private:
    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace vok::host
