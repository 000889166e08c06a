/*
 * Turns the command line, and the configuration file it may name, into checked settings for where
 * metadata and parts are kept. arguments() refuses secrets given on the command line before it
 * merges the file, because the file may hold what the command line may not. read() works on
 * options keyed with their leading dashes and takes the object store's keys either from a file,
 * through credentials(), or from the environment. Settings that do not fit together end in a
 * UsageError.
 */
#include "host/commands/store_settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "host/commands/serve_command.h"
#include "util/errors.h"

namespace vok::host {

namespace {

const QString kParts = QStringLiteral("--parts");
const QString kEndpoint = QStringLiteral("--s3-endpoint");
const QString kRegion = QStringLiteral("--s3-region");
const QString kCredentialsFile = QStringLiteral("--s3-credentials-file");
const QString kMetadata = QStringLiteral("--metadata");
const QString kConfig = QStringLiteral("--config");

// Options someone might try to give credentials with: refused by name, with what to do instead.
bool carriesCredentials(const QString& argument) {
    // The lookahead spares --s3-credentials-file, which names a file and holds no secret itself;
    // --s3-credentials or --aws-secret-access-key match.
    static const QRegularExpression pattern(
        QStringLiteral("^--(aws|s3)-.*(access|secret|key-id|password|credential(?!s-file))"),
        QRegularExpression::CaseInsensitiveOption);
    // Only the name before "=" is tested, so a value that happens to contain "secret" is not
    // refused.
    return pattern.match(argument.section(u'=', 0, 0)).hasMatch();
}

QString unquoted(QString value) {
    value = value.trimmed();
    // Takes off one matching pair at most. The size check keeps a lone quote, which is both front
    // and back, from counting as a pair.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

CommandArguments StoreSettings::arguments(const QStringList& list, QSet<QString> valued,
                                          const QSet<QString>& switches) {
    // Done ahead of parsing, so that this advice comes before anything parse() may say of the
    // option. The message repeats the name alone, not the value after "=".
    for (const QString& argument : list) {
        if (carriesCredentials(argument))
            throw UsageError(
                QStringLiteral("%1: the object store's credentials are never taken on the "
                               "command line, where other users of the machine can read them; "
                               "set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or name a file "
                               "of them with s3-credentials-file")
                    .arg(argument.section(u'=', 0, 0)));
    }
    // The store options are added here for whichever command calls; its own options come in
    // through valued and switches.
    valued.unite({QStringLiteral("--data"), kConfig, kParts, kEndpoint, kRegion, kCredentialsFile,
                  kMetadata});
    CommandArguments parsed = CommandArguments::parse(list, valued, switches);
    // Must stay ahead of readConfiguration: afterwards the options may hold a URI from the file,
    // where a password is allowed, and it would be refused too.
    if (parsed.options.contains(kMetadata) && hasPassword(parsed.options.value(kMetadata)))
        throw UsageError(QStringLiteral(
            "--metadata: a password in the URI would be readable by other users of the machine "
            "(ps); put the URI in the file of --config (metadata = …), or the password in "
            "PGPASSFILE or PGPASSWORD"));
    if (parsed.options.contains(kConfig)) {
        // One file for the service and the commands: theirs read the service's settings and
        // pass over them.
        parsed.readConfiguration(parsed.options.value(kConfig),
                                 valued | ServeCommand::valuedOptions(),
                                 switches | ServeCommand::switches());
    }
    return parsed;
}

StoreSettings StoreSettings::read(const QHash<QString, QString>& options,
                                  const QProcessEnvironment& environment) {
    StoreSettings settings;
    if (options.contains(kMetadata)) {
        settings.metadataUri = options.value(kMetadata);
        if (!settings.metadataUri.startsWith(QLatin1String("postgresql://")) &&
            !settings.metadataUri.startsWith(QLatin1String("postgres://")))
            throw UsageError(QStringLiteral("metadata takes a PostgreSQL connection URI, "
                                            "postgresql://…"));
    }
    if (!options.contains(kParts)) {
        // Without parts these would have no effect, so they are refused rather than passed over.
        // mid(2) drops the dashes, giving the name as a configuration file spells it.
        for (const QString& option : {kEndpoint, kRegion, kCredentialsFile}) {
            if (options.contains(option))
                throw UsageError(
                    QStringLiteral("%1 goes with parts = s3://BUCKET").arg(option.mid(2)));
        }
        return settings;
    }
    static const QRegularExpression bucketPattern(
        QStringLiteral("^s3://([a-z0-9][a-z0-9.-]{1,61}[a-z0-9])/?$"));
    const QRegularExpressionMatch bucket = bucketPattern.match(options.value(kParts));
    if (!bucket.hasMatch())
        throw UsageError(QStringLiteral("parts takes s3://BUCKET (a bucket's name: 3 to 63 "
                                        "lowercase letters, digits, dots and hyphens), not \"%1\"")
                             .arg(options.value(kParts)));
    S3Settings s3;
    s3.bucket = bucket.captured(1);
    s3.endpoint = options.value(kEndpoint);
    while (s3.endpoint.endsWith(u'/'))
        s3.endpoint.chop(1);
    const QUrl endpoint(s3.endpoint, QUrl::StrictMode);
    if (s3.endpoint.isEmpty() || !endpoint.isValid() ||
        endpoint.scheme() != QLatin1String("http") || endpoint.host().isEmpty() ||
        !endpoint.path().isEmpty() || !endpoint.userInfo().isEmpty() || endpoint.hasQuery())
        throw UsageError(
            QStringLiteral("parts = s3://BUCKET needs s3-endpoint = http://HOST:PORT, the "
                           "object store's address (path-style; plain HTTP, on a network of "
                           "your own or through a local TLS proxy)"));
    if (options.contains(kRegion)) {
        s3.region = options.value(kRegion);
        static const QRegularExpression regionPattern(QStringLiteral("^[a-z0-9-]+$"));
        if (!regionPattern.match(s3.region).hasMatch())
            throw UsageError(
                QStringLiteral("s3-region takes a region's name, such as us-east-1, not \"%1\"")
                    .arg(s3.region));
    }
    // A named file wins outright: if it lacks a key, credentials() throws and the environment is
    // not tried.
    if (options.contains(kCredentialsFile)) {
        const QString path = options.value(kCredentialsFile);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemException(QStringLiteral("Cannot read the object store's credentials"),
                                      path, file.errorString());
        std::tie(s3.accessKey, s3.secretKey) = credentials(file.readAll(), path);
    } else {
        s3.accessKey = environment.value(QStringLiteral("AWS_ACCESS_KEY_ID"));
        s3.secretKey = environment.value(QStringLiteral("AWS_SECRET_ACCESS_KEY"));
        if (s3.accessKey.isEmpty() || s3.secretKey.isEmpty())
            throw UsageError(QStringLiteral(
                "parts = s3://BUCKET needs the object store's credentials: set "
                "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or name a file of them with "
                "s3-credentials-file"));
    }
    settings.bucket = s3;
    return settings;
}

// Reads both shell-style lines and an INI-style file. Where a name comes twice, the later line
// wins; an unknown name is passed over.
std::pair<QString, QString> StoreSettings::credentials(const QByteArray& content,
                                                       const QString& path) {
    QString accessKey;
    QString secretKey;
    bool inDefault = true; // before any section, or in [default]
    for (const QByteArray& rawLine : content.split('\n')) {
        QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            // Any other header closes the default part until a later [default] opens it again, so
            // another profile's keys are not picked up.
            inDefault = line == QLatin1String("[default]");
            continue;
        }
        if (!inDefault || !line.contains(u'='))
            continue;
        if (line.startsWith(QLatin1String("export ")))
            line = line.mid(7);
        // Lowercasing lets AWS_ACCESS_KEY_ID and aws_access_key_id meet the same comparison.
        const QString name = line.section(u'=', 0, 0).trimmed().toLower();
        // Takes everything after the first "=", so a secret that contains one stays whole:
        // "aws_secret_access_key = ab=c" gives "ab=c".
        const QString value = unquoted(line.section(u'=', 1));
        if (name == QLatin1String("aws_access_key_id"))
            accessKey = value;
        else if (name == QLatin1String("aws_secret_access_key"))
            secretKey = value;
    }
    // A key present with an empty value counts as lacking. When both are, the message names the
    // access key.
    if (accessKey.isEmpty() || secretKey.isEmpty())
        throw UsageError(
            QStringLiteral("%1 lacks %2: it takes AWS_ACCESS_KEY_ID=… and "
                           "AWS_SECRET_ACCESS_KEY=… lines, or aws_access_key_id = … and "
                           "aws_secret_access_key = … (outside any section or in [default])")
                .arg(path, accessKey.isEmpty() ? QStringLiteral("the access key")
                                               : QStringLiteral("the secret key")));
    return {accessKey, secretKey};
}

bool StoreSettings::hasPassword(const QString& uri) {
    // Looked for in the text too: a URI that QUrl cannot take may still be libpq's.
    static const QRegularExpression inUserInfo(QStringLiteral("^[a-z]+://[^/?#@]*:[^/?#@]+@"));
    static const QRegularExpression inQuery(QStringLiteral("[?&]password="),
                                            QRegularExpression::CaseInsensitiveOption);
    const QUrl url(uri);
    return !url.password().isEmpty() || QUrlQuery(url).hasQueryItem(QStringLiteral("password")) ||
           inUserInfo.match(uri).hasMatch() || inQuery.match(uri).hasMatch();
}

} // namespace vok::host
