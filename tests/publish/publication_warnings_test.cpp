#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "publish/publication_warnings.h"
#include "support/test_environment.h"

namespace vok {
namespace {

// Each case: a site of a few files, and the warnings that name what is wrong (by a piece of
// their text), or none.
TEST(PublicationWarningsTest, WhatIsOftenPublishedByMistakeIsNamed) {
    const struct {
        const char* name;
        QList<std::pair<QByteArray, QByteArray>> files; // path, content
        QStringList expected;                           // a piece of each warning, in order
        qint64 size = 0; // when given: the size of the first file instead of its content's
    } cases[] = {
        {"an ordinary site", {{"index.html", "<h1>"}, {"css/site.css", "h1{}"}}, {}},
        {".env", {{".env", "KEY=1"}}, {"\".env\" looks like a secret: environment files"}},
        {".env.production", {{"app/.env.production", "KEY=1"}}, {"looks like a secret"}},
        {"a private key",
         {{"certs/server.pem", "-----BEGIN PRIVATE KEY-----\nMII"}},
         {"it holds a private key"}},
        {"a certificate is public", {{"certs/ca.pem", "-----BEGIN CERTIFICATE-----\nMII"}}, {}},
        {"an SSH key", {{"id_ed25519", "key"}}, {"it holds a private key"}},
        {"an SSH public key", {{"id_ed25519.pub", "ssh-ed25519 AAAA"}}, {}},
        {"a repository below the top", {{"vendor/lib/.git/config", "[core]"}}, {"Git repository"}},
        {"an .npmrc with a token",
         {{".npmrc", "//registry.example/:_authToken=abc"}},
         {"it holds a registry token"}},
        {"an .npmrc without one", {{".npmrc", "save-exact=true"}}, {}},
        {"names one on a host that ignores case",
         {{"About.html", "a"}, {"about.html", "b"}},
         {"\"About.html\" and \"about.html\" differ only in letter case"}},
        {"a name a link cannot reach as written",
         {{"notes#1.html", "x"}},
         {"must write \"#\" as %23"}},
        {"a backslash", {{"a\\b.html", "x"}}, {"browsers read"}},
        {"a trailing space", {{"page .html", "x"}, {"old /index.html", "x"}}, {"ends in a space"}},
        {"a large file",
         {{"video.mp4", ""}},
         {"\"video.mp4\" is 150.0 MB, larger than 100.0 MB"},
         150LL * 1024 * 1024},
    };
    for (const auto& c : cases) {
        QTemporaryDir root;
        std::vector<QByteArray> paths;
        std::vector<qint64> sizes;
        for (const auto& [path, content] : c.files) {
            test::writeFile(root.filePath(QString::fromUtf8(path)), content);
            paths.push_back(path);
            sizes.push_back(content.size());
        }
        if (c.size > 0)
            sizes[0] = c.size;
        const QStringList warnings =
            PublicationWarnings::find(QFile::encodeName(root.path()), paths, sizes);
        ASSERT_EQ(warnings.size(), c.expected.size())
            << c.name << ": " << warnings.join(" | ").toStdString();
        for (qsizetype i = 0; i < warnings.size(); ++i)
            EXPECT_TRUE(warnings[i].contains(c.expected[i]))
                << c.name << ": " << warnings[i].toStdString();
    }
}

} // namespace
} // namespace vok
