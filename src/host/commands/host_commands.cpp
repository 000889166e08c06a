/*
 * Turns the command line into one call of a command class and its outcome into an exit status. run
 * picks the command from the first word and passes the remaining arguments on unread, so each
 * command checks its own. Commands report bad arguments by throwing UsageError and other failures
 * by throwing Error; both are caught in run, which makes them 2 with the usage text and 1 with a
 * single message. The output streams belong to the caller and are shared by all commands.
 */
#include "host/commands/host_commands.h"

#include <QDir>
#include <QStandardPaths>

#include "host/commands/backup_commands.h"
#include "host/commands/command_arguments.h"
#include "host/commands/copy_command.h"
#include "host/commands/key_commands.h"
#include "host/commands/maintenance_commands.h"
#include "host/commands/serve_command.h"
#include "host/commands/team_commands.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// The one text for both help and usage errors. STORES stands for the options spelled out at its
// end, so a change to the store options is made there; serve, backup and restore also name some of
// their own in their lines.
const QString kUsage = QStringLiteral(
    "Usage:\n"
    "  vok-host [serve] [--data DIR] [--api ADDR:PORT] [--sites ADDR:PORT] [--threads N]\n"
    "           [--cert FILE --key FILE | --plain-http] [--public-url URL] [--config FILE]\n"
    "           [--uploads-per-address N] [--key-requests-per-address N]\n"
    "           [--key-poll-seconds N] [--max-request-mb N] [--request-memory-mb N]\n"
    "           [--connections-per-address N] [--trusted-proxy ADDR[,ADDR...]]\n"
    "           [--unverified-mb-per-address N] [--unverified-mb N] [--stall-seconds N]\n"
    "           [--access-log FILE|-] [--metrics ADDR:PORT|off] [--drain-seconds N] [STORES]\n"
    "  vok-host keys add [--label TEXT] [STORES]\n"
    "  vok-host keys list [STORES]\n"
    "  vok-host keys revoke ID [STORES]\n"
    "  vok-host keys requests [STORES]\n"
    "  vok-host keys approve CODE [STORES]\n"
    "  vok-host teams add ID [--name NAME] | add-key ID KEY_ID | require DOMAIN ID | list\n"
    "           [STORES]\n"
    "  vok-host admin-token [STORES]\n"
    "  vok-host gc [--dry-run] [STORES]\n"
    "  vok-host check [STORES]\n"
    "  vok-host rollback DOMAIN [RELEASE] [STORES]\n"
    "  vok-host migrate --metadata postgresql://... | --config FILE\n"
    "  vok-host copy --from DIR [STORES]\n"
    "  vok-host backup DEST [--data DIR]\n"
    "  vok-host restore SRC [--data DIR]\n"
    "STORES: [--data DIR] [--config FILE] [--parts s3://BUCKET --s3-endpoint http://HOST:PORT\n"
    "           [--s3-region REGION] [--s3-credentials-file FILE]] [--metadata postgresql://...]\n"
    "  (the bucket's credentials from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY or the\n"
    "  credentials file; a metadata URI with a password in the file of --config only)\n");

} // namespace

QString HostCommands::defaultDataFolder() {
    // GenericDataLocation does not depend on the application's name, so the folder name is added
    // here. On Linux this usually gives ~/.local/share/vok-host.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("vok-host"));
}

int HostCommands::usage(const QString& problem) {
    // An empty problem prints the usage text alone.
    if (!problem.isEmpty())
        m_err << problem << "\n";
    m_err << kUsage;
    m_err.flush();
    return 2;
}

int HostCommands::run(QStringList arguments) {
    // Without a command word, serve is meant, and the list is left whole: "--data /srv/vok" runs
    // serve with both arguments. "keys list" takes "keys" off the front and leaves "list" for
    // KeyCommands. The list is a copy, so the caller's keeps its first word.
    const QString command = arguments.isEmpty() || arguments.first().startsWith(u'-')
                                ? QStringLiteral("serve")
                                : arguments.takeFirst();
    try {
        if (command == QLatin1String("serve"))
            return ServeCommand(m_out, m_err).run(arguments);
        if (command == QLatin1String("keys"))
            return KeyCommands(m_out, m_err).keys(arguments);
        if (command == QLatin1String("teams"))
            return TeamCommands(m_out, m_err).run(arguments);
        if (command == QLatin1String("admin-token"))
            return KeyCommands(m_out, m_err).adminToken(arguments);
        if (command == QLatin1String("gc"))
            return MaintenanceCommands(m_out, m_err).collectGarbage(arguments);
        if (command == QLatin1String("check"))
            return MaintenanceCommands(m_out, m_err).check(arguments);
        if (command == QLatin1String("rollback"))
            return MaintenanceCommands(m_out, m_err).rollback(arguments);
        if (command == QLatin1String("migrate"))
            return MaintenanceCommands(m_out, m_err).migrate(arguments);
        if (command == QLatin1String("backup"))
            return BackupCommands(m_out, m_err).backup(arguments);
        if (command == QLatin1String("restore"))
            return BackupCommands(m_out, m_err).restore(arguments);
        if (command == QLatin1String("copy"))
            return CopyCommand(m_out, m_err).run(arguments);
        // Usage that was asked for is a result: it goes to out with status 0, whereas usage()
        // writes to err and gives 2.
        if (command == QLatin1String("help")) {
            m_out << kUsage;
            m_out.flush();
            return 0;
        }
        return usage(QStringLiteral("Unknown command %1").arg(command));
    } catch (const UsageError& error) {
        // Only the message is passed on, since usage() prints it above the full usage text.
        return usage(error.message());
    } catch (const Error& error) {
        // The arguments were understood but the work failed, so the usage text would not help;
        // scripts can tell the two cases apart by 1 and 2.
        m_err << "vok-host: " << error.displayText() << "\n";
        m_err.flush();
        return 1;
    }
}

} // namespace vok::host
