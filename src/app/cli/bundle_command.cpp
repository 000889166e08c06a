/*
 * Turns the arguments of one command into options and prints what BundleBuilder makes of them.
 * describe() must have filled the parser before it parses, and options() reads that same parser
 * afterwards. run() then works from the options alone and reports a failure as an exit status
 * instead of an exception.
 */
#include "cli/bundle_command.h"

#include <exception>

#include <QCommandLineParser>

#include "cli/command_error.h"
#include "cli/console.h"
#include "cli/option_names.h"
#include "publish/bundle_builder.h"

namespace vok {

BundleCommand::BundleCommand(Console& console, QString hashCacheFolder)
    : m_console(console), m_hashCacheFolder(std::move(hashCacheFolder)) {}

QString BundleCommand::summary() {
    return QStringLiteral("Print the bundle hash, part count and part size of a project");
}

void BundleCommand::describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Builds the bundle of the project folder DIR exactly as a launch does, without sending "
        "anything, and prints three lines: the bundle hash in hex, the number of parts, and the "
        "total size of the parts in bytes.\n"
        "\n"
        "Exit status: 0 printed; 1 the bundle could not be made (for example a launch directory "
        "that does not exist); 2 a usage error."));
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The project folder."));
    parser.addOption({kDirectoryOption,
                      QStringLiteral("The launch directory, relative to DIR or absolute, as "
                                     "\"vok\".\"directory\" in package.json would give it "
                                     "(default: DIR itself)."),
                      QStringLiteral("D")});
    parser.addOption({kNoCacheOption,
                      QStringLiteral("Read and hash every file, instead of only those that changed "
                                     "since the last launch or bundle of the folder.")});
}

BundleOptions BundleCommand::options(const QCommandLineParser& parser) {
    // The first positional argument is the command's own name.
    const QStringList positional = parser.positionalArguments().mid(1);
    // "vok bundle a b" leaves two entries here and is refused, as is "vok bundle" with none.
    if (positional.size() != 1)
        throw CommandError(QStringLiteral("bundle takes one project folder"));
    BundleOptions options;
    // directory stays without a value when the option is absent, which keeps "not given" apart
    // from an empty value that was typed.
    options.projectDir = positional.first();
    if (parser.isSet(kDirectoryOption))
        options.directory = parser.value(kDirectoryOption);
    options.useHashCache = !parser.isSet(kNoCacheOption);
    return options;
}

QCoro::Task<int> BundleCommand::run(BundleOptions options) {
    // Optional, so that the bundle can be made inside the try block and still be there after it.
    std::optional<Bundle> bundle;
    std::exception_ptr error;
    try {
        // With the cache turned off, a null folder name is passed in place of the cache folder.
        bundle.emplace(co_await BundleBuilder::createBundle(options.projectDir, options.directory,
                                                            options.useHashCache ? m_hashCacheFolder
                                                                                 : QString()));
    } catch (...) {
        error = std::current_exception();
    }
    // A failure returns before anything goes to out(), so a script reads either all three lines or
    // none.
    if (error) {
        m_console.error(userText(error));
        co_return kExitFailure;
    }
    // Each arg() call replaces the lowest placeholder left, so the order is hash, count, size. The
    // hash is hex and cannot bring in a % sign that a later call would take for a placeholder.
    m_console.out(QStringLiteral("%1\n%2\n%3\n")
                      .arg(bundle->hash)
                      .arg(bundle->parts.size())
                      .arg(bundle->parts.totalSize()));
    co_return kExitSuccess;
}

} // namespace vok
