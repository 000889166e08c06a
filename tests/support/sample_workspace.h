#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vok::test {

// A stand-in for Bun that behaves like a site generator: "run build" writes _site/index.html
// and prints coloured output with links, "run fail" exits 2, "run serve" runs until stopped,
// "run stubborn" runs until killed (it ignores SIGTERM),
// "install" prints an install summary. calls.log beside it records every call.
extern const QByteArray kSampleBun;

// Site projects on disk and the app's saved list of them, as a user who has worked with the
// app for a while would have them.
class SampleWorkspace {
public:
    // Folders go under root; nothing of the user's is touched.
    explicit SampleWorkspace(QString root);

    // A project folder with a package.json of the given scripts (name and command pairs) and,
    // when domain is not empty, one site of that domain on service. Gives its path.
    QString addProject(const QString& name, const QList<std::pair<QString, QString>>& scripts,
                       const QString& domain = {}, const QString& service = {},
                       const QString& directory = QStringLiteral("public"));

    // Writes the saved project list (the app's preferences) with these folders, in order.
    static void saveProjectList(const QStringList& paths);

    // Puts the stand-in Bun where the app looks for its managed runtime.
    static QString installSampleBun();

    const QString& root() const { return m_root; }

private:
    QString m_root;
};

} // namespace vok::test
