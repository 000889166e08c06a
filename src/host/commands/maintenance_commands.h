#pragma once

#include <QStringList>
#include <QTextStream>

namespace vok::host {

class DataFolder;

// What an operator does to the data: `vok-host gc`, `check`, `rollback` and `migrate`.
class MaintenanceCommands {
public:
    MaintenanceCommands(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

    // The commands' arguments; the exit status. Throw UsageError for arguments that do not make
    // the command.
    int collectGarbage(const QStringList& arguments);
    int check(const QStringList& arguments);
    int rollback(const QStringList& arguments);
    // Brings a PostgreSQL metadata database up to the newest schema version, alone (a service
    // does it too when it starts).
    int migrate(const QStringList& arguments);

private:
    // Checks the data folder's release trees and links against its metadata; gives the number
    // of problems told.
    int checkTrees(DataFolder& data);

    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace vok::host
