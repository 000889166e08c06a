/*
 * Redirects the process to a temporary home through environment variables, and reads and writes
 * fixture files.
 */
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vok::test {

namespace {
// Null until isolateUserFolders runs, which testHome reports as an empty string.
QTemporaryDir* g_home = nullptr;
}

void isolateUserFolders() {
    g_home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/vok-test-XXXXXX"));
    const QString home = g_home->path();
    qputenv("HOME", home.toUtf8());
    for (const auto& [variable, folder] :
         {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
          std::pair{"XDG_CACHE_HOME", ".cache"}, std::pair{"XDG_STATE_HOME", ".local/state"}}) {
        const QString path = home + u'/' + QLatin1String(folder);
        QDir().mkpath(path);
        qputenv(variable, path.toUtf8());
    }
    // A platform already chosen in the environment wins; otherwise offscreen lets the tests run
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString testHome() {
    return g_home ? g_home->path() : QString();
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT returns from this function only: the test is marked failed, but the caller
    // carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // An unreadable file and an empty one look the same to the caller.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace vok::test
