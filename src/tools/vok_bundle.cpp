// vok-bundle DIR [DIRECTORY]
//
// Builds the bundle of the project folder DIR, with DIRECTORY as its configured launch directory
// when given, exactly as a launch does, and prints three lines: the bundle hash in hex, the
// number of parts, and the total size of the parts in bytes. On failure it prints the error to
// standard error and exits with status 1; wrong usage exits with status 2.

#include <cstdio>
#include <exception>
#include <optional>

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <QCoroTask>

#include "publish/bundle_builder.h"
#include "util/errors.h"

namespace {

struct Outcome {
    std::optional<vok::Bundle> bundle;
    std::exception_ptr error;
};

QCoro::Task<void> build(QString projectPath, std::optional<QString> directory, Outcome* outcome) {
    try {
        outcome->bundle.emplace(co_await vok::BundleBuilder::createBundle(std::move(projectPath),
                                                                          std::move(directory)));
    } catch (...) {
        outcome->error = std::current_exception();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty() || arguments.size() > 2 || arguments.first() == QLatin1String("-h") ||
        arguments.first() == QLatin1String("--help")) {
        err << "usage: vok-bundle DIR [DIRECTORY]\n"
               "Prints the bundle hash, the number of parts and their total size in bytes of the\n"
               "project folder DIR, with DIRECTORY as its configured launch directory.\n";
        return 2;
    }
    std::optional<QString> directory;
    if (arguments.size() == 2)
        directory = arguments[1];

    Outcome outcome;
    QCoro::waitFor(build(arguments[0], directory, &outcome));
    if (outcome.error) {
        err << "vok-bundle: " << vok::displayText(outcome.error) << '\n';
        return 1;
    }
    const vok::Bundle& bundle = *outcome.bundle;
    out << bundle.hash << '\n' << bundle.parts.size() << '\n' << bundle.parts.totalSize() << '\n';
    return 0;
}
