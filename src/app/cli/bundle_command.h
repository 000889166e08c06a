#pragma once

#include <optional>

#include <QString>

#include <QCoroTask>

class QCommandLineParser;

namespace vok {

class Console;

// What `vok bundle` was asked to do.
struct BundleOptions {
    QString projectDir;
    std::optional<QString> directory; // the launch directory, as "vok"."directory" would give it
    bool useHashCache = true;         // read only the files that changed since the last time
};

// `vok bundle`: builds the bundle of a project folder exactly as a launch does and prints three
// lines: the bundle hash in hex, the number of parts, and the total size of the parts in bytes.
// It shows what a launch would send without sending anything.
class BundleCommand {
public:
    // hashCacheFolder: where the files' hashes are remembered between runs (as a launch does).
    BundleCommand(Console& console, QString hashCacheFolder);

    static QString summary();
    static void describe(QCommandLineParser& parser);
    static BundleOptions options(const QCommandLineParser& parser);

    // 0 with the three lines, 1 when the bundle cannot be made. Never throws.
    QCoro::Task<int> run(BundleOptions options);

private:
    Console& m_console;
    QString m_hashCacheFolder;
};

} // namespace vok
