/*
 * Copies the parts and then the metadata rows of a local data folder into the stores that the
 * arguments describe. The hashes already in the target are listed once at the start and skipped,
 * so a run that was cut short can be repeated without sending those parts again. A part that fails
 * with an Error is reported and counted while the others go on, and the exit status is then 1.
 */
#include "host/commands/copy_command.h"

#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include "host/commands/command_arguments.h"
#include "host/commands/data_folder.h"
#include "host/commands/data_stores.h"
#include "host/commands/store_settings.h"
#include "host/storage/file_part_store.h"
#include "host/storage/postgres_metadata_store.h"
#include "util/errors.h"

namespace vok::host {

int CopyCommand::run(const QStringList& list) {
    const CommandArguments arguments = StoreSettings::arguments(list, {QStringLiteral("--from")});
    arguments.expectNoWords(QStringLiteral("copy"));
    const QString from = arguments.options.value(QStringLiteral("--from"));
    // A missing --from and one with an empty value both end here.
    if (from.isEmpty())
        throw UsageError(QStringLiteral("copy takes --from DIR, the data folder to copy, and the "
                                        "stores to copy it into (--config FILE, or their "
                                        "settings as options)"));
    if (!arguments.options.contains(QStringLiteral("--metadata")))
        throw UsageError(QStringLiteral("copy moves a data folder's metadata into PostgreSQL: "
                                        "give metadata = postgresql://… (in the file of "
                                        "--config, or as --metadata)"));
    if (!QFileInfo(DataFolder::metadataPath(from)).isFile())
        throw Exception(QStringLiteral("%1 is not a data folder of vok-host: it holds no %2")
                            .arg(from, QFileInfo(DataFolder::metadataPath(from)).fileName()));
    DataFolder source(from);
    DataStores target(arguments);

    // The parts first: the metadata copied after them names nothing that is not there.
    const QStringList present = target.parts().hashes();
    const QSet<QString> there(present.cbegin(), present.cend());
    qsizetype copied = 0;
    qsizetype already = 0;
    qsizetype failed = 0;
    qint64 bytes = 0;
    for (const QString& hash : source.parts.hashes()) {
        if (there.contains(hash)) {
            ++already;
            continue;
        }
        try {
            // False means that the source gave no reader for a hash it had listed; such a part
            // enters none of the three counts and does not change the exit status.
            if (copyPart(source.parts, target.parts(), hash)) {
                ++copied;
                bytes += source.parts.size(hash);
            }
        } catch (const Error& error) {
            m_err << "vok-host: part " << hash << " was not copied: " << error.displayText()
                  << "\n";
            m_err.flush();
            ++failed;
        }
    }
    const MetadataRows rows = source.metadata.rows();
    const qsizetype added = target.postgres()->addRows(rows);
    // The counts per kind are what the source holds; only the last number, from addRows, tells
    // what this run added.
    m_out << "Copied " << copied << " parts (" << QLocale::c().formattedDataSize(bytes) << ") to "
          << target.description() << "; " << already << " were there already\n"
          << "Metadata: " << rows.keys.size() << " keys, " << rows.teams.size() << " teams, "
          << rows.domains.size() << " domains with " << rows.releases.size() << " releases, "
          << rows.bundles.size() << " bundles, " << rows.keyRequests.size() << " key requests; "
          << added << " rows added\n";
    if (failed > 0)
        m_out << failed << " parts could not be copied: run copy again, and vok-host check on "
              << from << "\n";
    m_out.flush();
    return failed == 0 ? 0 : 1;
}

// Streams one part through a batch of its own, so memory use stays at one buffer of 1 MiB whatever
// the part's size. The batch is made only once the source has opened the part, and an exception on
// the way leaves before commit.
bool CopyCommand::copyPart(const FilePartStore& from, PartStore& to, const QString& hash) {
    const std::unique_ptr<PartReader> reader = from.open(hash);
    if (!reader)
        return false;
    const std::unique_ptr<PartBatch> batch = to.batch();
    batch->begin(hash);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    // The offset moves by what was really read, so a short read is no end; only a count of 0 is.
    // With full reads, a part of 2.5 MiB is read at offsets 0, 1 and 2 MiB, then once more at its
    // end.
    for (qint64 offset = 0;;) {
        const qint64 count = reader->readAt(offset, buffer.data(), buffer.size());
        if (count < 0)
            throw StorageException(QStringLiteral("Cannot read the part"), hash,
                                   QStringLiteral("a read failed"));
        if (count == 0)
            break;
        // Only the first count bytes are passed on: the buffer starts uninitialized and later
        // holds leftovers of the read before.
        batch->append(QByteArrayView(buffer.constData(), count));
        offset += count;
    }
    batch->end();
    batch->commit();
    return true;
}

} // namespace vok::host
