#include <QApplication>

#include "app_info.h"
#include "main_app_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("dev.trenno"));
    QApplication::setApplicationName(QStringLiteral("vok"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(vok::kAppTitle));
    QApplication::setQuitOnLastWindowClosed(true);

    vok::MainAppWindow window;
    window.show();
    return QApplication::exec();
}
