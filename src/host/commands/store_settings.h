#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QHash>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include "host/commands/command_arguments.h"
#include "host/storage/s3_settings.h"

namespace vok::host {

// Where the data is, for every command that reads or changes it: the parts in an S3-compatible
// bucket (parts = s3://BUCKET, s3-endpoint, s3-region) and the metadata in PostgreSQL
// (metadata = postgresql://…), each as an option or a line of --config; without them, the
// folder and the SQLite database in --data.
//
// Secrets never come from the command line, where any user of the machine reads them (ps,
// /proc): the bucket's credentials come from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY or
// from the file that s3-credentials-file names, and a metadata URI that holds a password is
// taken from the configuration file only (or the password from PGPASSFILE or PGPASSWORD).
struct StoreSettings {
    std::optional<S3Settings> bucket; // none: the parts folder in --data
    QString metadataUri;              // empty: the SQLite database in --data

    bool remote() const { return bucket.has_value() || !metadataUri.isEmpty(); }

    // A command's arguments with the settings of the stores (and --data and --config) beside
    // its own options, the configuration file read. Throws UsageError for a secret on the
    // command line.
    static CommandArguments arguments(const QStringList& list, QSet<QString> valued,
                                      const QSet<QString>& switches = {});
    // The settings in options (named with their "--"), the credentials from environment or
    // the credentials file. Throws UsageError for settings that do not go together or are
    // malformed; FileSystemException for a credentials file that cannot be read.
    static StoreSettings read(const QHash<QString, QString>& options,
                              const QProcessEnvironment& environment);
    // The access key and the secret key in a credentials file: AWS_ACCESS_KEY_ID=… and
    // AWS_SECRET_ACCESS_KEY=… lines (as an environment file has them, "export" allowed), or the
    // AWS form, aws_access_key_id = … and aws_secret_access_key = … outside any section or in
    // [default]. Throws UsageError, naming path but never a value, when either is missing.
    static std::pair<QString, QString> credentials(const QByteArray& content, const QString& path);
    // Whether a libpq connection URI holds a password.
    static bool hasPassword(const QString& uri);
};

} // namespace vok::host
