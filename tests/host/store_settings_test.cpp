/*
 * Checks how the options that choose the stores become a StoreSettings, and which of them are
 * refused with a UsageError. Three steps are tested apart: arguments() merges the command line
 * with a configuration file, read() turns an option map and an environment into settings, and
 * credentials() parses the content of a key file. Each table runs accepted and refused inputs
 * through one loop, where a normal return and a caught UsageError lead to different expectations.
 * A known secret is planted in the inputs, so that a message repeating it fails the test.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/commands/store_settings.h"
#include "util/errors.h"

namespace vok::host {
namespace {

// Long and unusual enough that finding it in an error message can only mean the secret leaked
// there. A short word could match the message's own text.
const QString kSecret = QStringLiteral("wJalrXUtnFEMI-secret-never-shown");

// Starts from an empty environment rather than the process's own, so AWS variables set on the
// machine running the tests cannot change a result. With false, neither variable exists at all.
QProcessEnvironment environmentWith(bool credentials) {
    QProcessEnvironment environment;
    if (credentials) {
        environment.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("AKIDENV"));
        environment.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), kSecret);
    }
    return environment;
}

// The settings as an operator writes them, what they make, and what is refused with what
// message (which never holds a secret).
TEST(StoreSettingsTest, SettingsMakeStoresOrAreRefusedSayingWhy) {
    // A row is either accepted or refused. When refusal is set, the four columns before it are
    // never compared, because read() is expected to throw before there are settings to look at.
    struct Case {
        QStringList options; // "name=value", without "--"
        bool environmentCredentials;
        const char* bucket;   // empty: the folder
        const char* endpoint; // as kept
        const char* region;
        const char* metadata; // empty: SQLite
        const char* refusal;  // part of the message; empty: accepted
    };
    const Case cases[] = {
        {{}, false, "", "", "", "", ""},
        {{"parts=s3://vok-parts", "s3-endpoint=http://127.0.0.1:7480/"},
         true,
         "vok-parts",
         "http://127.0.0.1:7480",
         "us-east-1",
         "",
         ""},
        {{"parts=s3://vok.parts/", "s3-endpoint=http://rgw:80", "s3-region=eu-west-3"},
         true,
         "vok.parts",
         "http://rgw:80",
         "eu-west-3",
         "",
         ""},
        {{"metadata=postgresql://vok@db/vok"}, false, "", "", "", "postgresql://vok@db/vok", ""},
        {{"metadata=postgres:///vok?host=/run/pg"},
         false,
         "",
         "",
         "",
         "postgres:///vok?host=/run/pg",
         ""},
        {{"parts=s3://vok-parts", "s3-endpoint=http://127.0.0.1:7480"},
         false,
         "",
         "",
         "",
         "",
         "AWS_ACCESS_KEY_ID"},
        {{"parts=s3://vok-parts"}, true, "", "", "", "", "s3-endpoint = http://HOST:PORT"},
        {{"parts=s3://vok-parts", "s3-endpoint=https://s3.example"},
         true,
         "",
         "",
         "",
         "",
         "s3-endpoint = http://HOST:PORT"},
        {{"parts=s3://vok-parts", "s3-endpoint=http://u:p@rgw:80"},
         true,
         "",
         "",
         "",
         "",
         "s3-endpoint = http://HOST:PORT"},
        {{"parts=s3://vok-parts", "s3-endpoint=http://rgw/path"},
         true,
         "",
         "",
         "",
         "",
         "s3-endpoint = http://HOST:PORT"},
        {{"parts=/srv/parts", "s3-endpoint=http://rgw:80"},
         true,
         "",
         "",
         "",
         "",
         "parts takes s3://BUCKET"},
        {{"parts=s3://Upper", "s3-endpoint=http://rgw:80"},
         true,
         "",
         "",
         "",
         "",
         "parts takes s3://BUCKET"},
        {{"parts=s3://vok/sub", "s3-endpoint=http://rgw:80"},
         true,
         "",
         "",
         "",
         "",
         "parts takes s3://BUCKET"},
        {{"parts=s3://vok-parts", "s3-endpoint=http://rgw:80", "s3-region=EU West"},
         true,
         "",
         "",
         "",
         "",
         "s3-region takes"},
        {{"s3-endpoint=http://rgw:80"}, true, "", "", "", "", "goes with parts = s3://BUCKET"},
        {{"s3-credentials-file=/etc/vok/s3"},
         true,
         "",
         "",
         "",
         "",
         "goes with parts = s3://BUCKET"},
        {{"metadata=sqlite:///srv/vok.db"}, false, "", "", "", "", "postgresql://"},
    };
    for (const Case& c : cases) {
        QHash<QString, QString> options;
        for (const QString& option : c.options)
            options.insert(QStringLiteral("--") + option.section(u'=', 0, 0),
                           option.section(u'=', 1));
        const std::string shown = c.options.join(u' ').toStdString();
        try {
            const StoreSettings settings =
                StoreSettings::read(options, environmentWith(c.environmentCredentials));
            // Reached only when read() returned, so a row that should have been refused fails
            // here, with its options shown.
            EXPECT_STREQ(c.refusal, "") << shown;
            // Without a bucket a null QString stands in, which compares equal to the empty string
            // in the table. One expectation thus covers both the folder and the bucket.
            EXPECT_EQ(settings.bucket ? settings.bucket->bucket : QString(),
                      QString::fromUtf8(c.bucket))
                << shown;
            if (settings.bucket) {
                EXPECT_EQ(settings.bucket->endpoint, QString::fromUtf8(c.endpoint)) << shown;
                EXPECT_EQ(settings.bucket->region, QString::fromUtf8(c.region)) << shown;
                EXPECT_EQ(settings.bucket->accessKey, QStringLiteral("AKIDENV")) << shown;
                EXPECT_EQ(settings.bucket->secretKey, kSecret) << shown;
            }
            EXPECT_EQ(settings.metadataUri, QString::fromUtf8(c.metadata)) << shown;
            // Either store being elsewhere is enough: a bucket alone, a metadata URI alone, or
            // both.
            EXPECT_EQ(settings.remote(), settings.bucket || !settings.metadataUri.isEmpty());
        } catch (const UsageError& error) {
            // Every string contains the empty string, so the test for a non-empty refusal is
            // needed: without it, a row meant to be accepted would pass even though it was
            // refused.
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.refusal)) && *c.refusal)
                << shown << ": " << error.message().toStdString();
            EXPECT_FALSE(error.message().contains(kSecret));
        }
    }
}

// Both forms of a credentials file: an environment file's lines and the AWS CLI's file.
TEST(StoreSettingsTest, CredentialsFilesInEitherFormAreRead) {
    struct Case {
        const char* content;
        const char* accessKey; // empty: refused
    };
    // The fourth row puts another profile first and ends the later lines with CRLF: the keys must
    // come from [default], without a trailing carriage return. The fifth has both keys but only
    // under [other], which counts as having none. The rest lack one key or both.
    const Case cases[] = {
        {"AWS_ACCESS_KEY_ID=AKID1\nAWS_SECRET_ACCESS_KEY=s3cr3t\n", "AKID1"},
        {"# vok-host\nexport AWS_ACCESS_KEY_ID=\"AKID2\"\nexport AWS_SECRET_ACCESS_KEY='s3cr3t'\n",
         "AKID2"},
        {"[default]\naws_access_key_id = AKID3\naws_secret_access_key = s3cr3t\n", "AKID3"},
        {"[other]\naws_access_key_id = WRONG\naws_secret_access_key = wrong\n"
         "[default]\r\naws_access_key_id=AKID4\r\naws_secret_access_key=s3cr3t\r\n",
         "AKID4"},
        {"[other]\naws_access_key_id = AKID5\naws_secret_access_key = s3cr3t\n", ""},
        {"AWS_ACCESS_KEY_ID=AKID6\n", ""},
        {"aws_secret_access_key = s3cr3t\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        try {
            // The second argument is the name that messages give the file; the content is passed
            // in directly, so no file is opened here.
            const auto [access, secret] =
                StoreSettings::credentials(QByteArray(c.content), QStringLiteral("creds"));
            EXPECT_EQ(access, QString::fromUtf8(c.accessKey)) << c.content;
            EXPECT_EQ(secret, QStringLiteral("s3cr3t")) << c.content;
        } catch (const UsageError& error) {
            // A refusal is right only for rows whose access key is empty.
            EXPECT_STREQ(c.accessKey, "") << c.content;
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("creds lacks")));
            // The rows with half a pair matter here: the message must say what is lacking without
            // quoting the half that was found.
            EXPECT_FALSE(error.message().contains(QStringLiteral("s3cr3t")));
            EXPECT_FALSE(error.message().contains(QStringLiteral("AKID")));
        }
    }
    // The file wins over the environment when it is named.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("creds"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("AWS_ACCESS_KEY_ID=AKIDFILE\nAWS_SECRET_ACCESS_KEY=s3cr3t\n");
    // Closing flushes QFile's buffer, so that read() finds the whole content when it opens the
    // path.
    file.close();
    // Both sources hold a full pair, with AKIDENV in the environment and AKIDFILE in the file, so
    // the access key tells which one was used.
    const StoreSettings settings =
        StoreSettings::read({{QStringLiteral("--parts"), QStringLiteral("s3://vok")},
                             {QStringLiteral("--s3-endpoint"), QStringLiteral("http://rgw:80")},
                             {QStringLiteral("--s3-credentials-file"), path}},
                            environmentWith(true));
    EXPECT_EQ(settings.bucket->accessKey, QStringLiteral("AKIDFILE"));
}

// Secrets on a command line are readable by every user of the machine (ps): refused, while the
// configuration file may hold the metadata's URI with its password.
TEST(StoreSettingsTest, SecretsAreRefusedOnTheCommandLineButTakenFromTheConfiguration) {
    // The option's name is enough for refusal in the first four, whether the value follows as its
    // own argument or after an equals sign. For --metadata it depends on the value: a password
    // after the user name, one in the query, and one before a bracketed IPv6 host, whose own
    // colons must not confuse the search.
    const QStringList refused[] = {
        {"--aws-secret-access-key", "x"},
        {"--s3-access-key", "x"},
        {"--s3-secret-key=x"},
        {"--aws-access-key-id", "x"},
        {"--metadata", "postgresql://vok:" + kSecret + "@db/vok"},
        {"--metadata", "postgresql:///vok?host=/run/pg&password=" + kSecret},
        {"--metadata", "postgresql://vok:" + kSecret + "@[::1]:5432/vok"},
    };
    for (const QStringList& list : refused) {
        try {
            StoreSettings::arguments(list, {});
            // Runs only if nothing was thrown. It records a failure without leaving the test, so
            // the remaining lists are still tried.
            ADD_FAILURE() << list.join(u' ').toStdString() << " was taken";
        } catch (const UsageError& error) {
            EXPECT_FALSE(error.message().contains(kSecret)) << error.message().toStdString();
        }
    }
    // The counterpart of the refusals above: a URI with a user but no password, and the path of a
    // credentials file, reveal no secret and are accepted.
    EXPECT_NO_THROW(StoreSettings::arguments(
        {QStringLiteral("--metadata"), QStringLiteral("postgresql://vok@db/vok")}, {}));
    EXPECT_NO_THROW(StoreSettings::arguments(
        {QStringLiteral("--s3-credentials-file"), QStringLiteral("/etc/vok/s3")}, {}));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("vok-host.conf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The service's settings too: one file serves the service and the commands.
    file.write("# shared stores\nparts = s3://vok\ns3-endpoint = http://rgw:80\n"
               "threads = 4\nplain-http\n"
               "metadata = postgresql://vok:" +
               kSecret.toUtf8() + "@db/vok\n");
    file.close();
    const CommandArguments arguments =
        StoreSettings::arguments({QStringLiteral("--config"), path, QStringLiteral("--s3-endpoint"),
                                  QStringLiteral("http://other:81")},
                                 {});
    EXPECT_EQ(arguments.options.value(QStringLiteral("--metadata")),
              "postgresql://vok:" + kSecret + "@db/vok");
    // What the command line gave wins.
    EXPECT_EQ(arguments.options.value(QStringLiteral("--s3-endpoint")),
              QStringLiteral("http://other:81"));
}

} // namespace
} // namespace vok::host
