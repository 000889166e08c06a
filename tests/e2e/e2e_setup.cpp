// Prepares the user folders (HOME and XDG folders of the environment it runs in) for an
// end-to-end run of the real app: sample projects on disk, the app's saved list of them, and the
// stand-in Bun where the app looks for its managed runtime. Prints each project's folder.
//
//   vok_e2e_setup ROOT [--service URL] [--missing NAME]
//
// --service gives the sites a publication service; --missing adds a saved entry whose folder
// does not exist, so that the app starts with an error row.

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

#include "context/app_context.h"
#include "app_info.h"
#include "support/sample_workspace.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    vok::AppContext::nameApplication();
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: vok_e2e_setup ROOT [--service URL] [--missing NAME]\n");
        return 2;
    }
    const QString root = args.takeFirst();
    QString service = QStringLiteral("https://publication.test");
    QString missing;
    while (args.size() >= 2) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--service"))
            service = value;
        else if (option == QLatin1String("--missing"))
            missing = value;
    }

    vok::test::SampleWorkspace workspace(root);
    QStringList paths;
    paths << workspace.addProject(QStringLiteral("blog"),
                                  {{QStringLiteral("build"), QStringLiteral("eleventy")},
                                   {QStringLiteral("serve"), QStringLiteral("eleventy --serve")},
                                   {QStringLiteral("stubborn"), QStringLiteral("node dev.js")}},
                                  QStringLiteral("blog.example"), service, QStringLiteral("_site"));
    paths << workspace.addProject(QStringLiteral("portfolio"),
                                  {{QStringLiteral("build"), QStringLiteral("eleventy")}});
    if (!missing.isEmpty())
        paths << QDir(root).filePath(missing);
    vok::test::SampleWorkspace::saveProjectList(paths);
    vok::test::SampleWorkspace::installSampleBun();
    for (const QString& path : paths)
        std::printf("%s\n", qPrintable(path));
    return 0;
}
