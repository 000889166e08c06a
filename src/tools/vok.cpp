// vok: the command-line companion of the window, for terminals and CI jobs. Everything it does
// lives in the library (src/app/cli); this only starts the event loop.

#include <QCoreApplication>

#include "context/tool_context.h"
#include "app_info.h"
#include "build_settings.h"
#include "cli/cli_application.h"
#include "cli/console.h"
#include "net/system_network.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The names the window uses, so that both find the same preferences, support folder and
    // managed runtime.
    vok::AppContext::nameApplication();
    QCoreApplication::setApplicationVersion(QString::fromUtf8(vok::build::kAppVersion));

    vok::useSystemNetworkConfiguration();

    const auto console = vok::Console::forProcess();
    const auto context = vok::makeToolContext();
    vok::CliApplication cli(*console, *context);
    cli.start(QCoreApplication::arguments());
    return QCoreApplication::exec();
}
