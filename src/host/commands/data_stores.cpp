/*
 * Opens the pair of stores that the settings name and hands them out through base-class pointers,
 * so that commands need not know which kind they got. With nothing remote, one DataFolder owns
 * both stores; otherwise m_ownParts and m_ownMetadata own one each, and m_folder stays null. The
 * typed pointers are set only for the kinds in use, so callers test them for null before using
 * what only one kind offers.
 */
#include "host/commands/data_stores.h"

#include <QDir>

#include "host/storage/file_part_store.h"
#include "host/storage/postgres_connection.h"
#include "host/storage/postgres_metadata_store.h"
#include "host/storage/s3_part_store.h"
#include "host/storage/sqlite_metadata_store.h"
#include "util/errors.h"

namespace vok::host {

DataStores::DataStores(const CommandArguments& arguments)
    : DataStores(arguments.dataFolder(),
                 StoreSettings::read(arguments.options, QProcessEnvironment::systemEnvironment())) {
}

DataStores::DataStores(const QString& root, const StoreSettings& settings) {
    if (!settings.remote()) {
        m_folder = std::make_unique<DataFolder>(root);
        m_parts = &m_folder->parts;
        // Both pointers lead into m_folder, which owns the stores; m_ownParts and m_ownMetadata
        // stay empty.
        m_metadata = m_sqlite = &m_folder->metadata;
        m_description = QDir::toNativeSeparators(root);
        return;
    }
    // Only the folder is made here. The check for lost metadata belongs to DataFolder's
    // constructor, which does not run when a store is elsewhere.
    DataFolder::ensure(root);
    if (settings.bucket) {
        auto bucket = std::make_unique<S3PartStore>(*settings.bucket);
        // The typed pointer is taken before the move, which leaves bucket empty; the store itself
        // stays where it is, so the pointer holds as long as m_ownParts does.
        m_bucket = bucket.get();
        m_ownParts = std::move(bucket);
    } else {
        m_ownParts = std::make_unique<FilePartStore>(QDir(root).filePath(QStringLiteral("parts")));
    }
    m_parts = m_ownParts.get();
    if (!settings.metadataUri.isEmpty()) {
        auto postgres = std::make_unique<PostgresMetadataStore>(settings.metadataUri);
        m_postgres = postgres.get();
        m_ownMetadata = std::move(postgres);
    } else {
        auto sqlite = std::make_unique<SqliteMetadataStore>(DataFolder::metadataPath(root));
        m_sqlite = sqlite.get();
        m_ownMetadata = std::move(sqlite);
    }
    m_metadata = m_ownMetadata.get();
    // Both values go into one arg call, which fills %1 and %2 in a single pass; with two chained
    // calls, a %2 inside a path or bucket name would be replaced as well.
    m_description =
        QStringLiteral("%1 and %2")
            .arg(m_bucket ? QStringLiteral("s3://%1 at %2")
                                .arg(settings.bucket->bucket, settings.bucket->endpoint)
                          : QDir::toNativeSeparators(QDir(root).filePath(QStringLiteral("parts"))),
                 m_postgres ? PostgresConnection::withoutPassword(settings.metadataUri)
                            : QDir::toNativeSeparators(DataFolder::metadataPath(root)));
}

DataStores::~DataStores() = default;

void DataStores::refuseRemote(const CommandArguments& arguments, const QString& command,
                              const QString& instead) {
    // Goes by the options alone and opens nothing, so a command can call it before it touches a
    // store.
    const bool bucket = arguments.options.contains(QStringLiteral("--parts"));
    const bool postgres = arguments.options.contains(QStringLiteral("--metadata"));
    if (!bucket && !postgres)
        return;
    throw Exception(QStringLiteral("%1 works on a data folder, and the data is in %2: %3")
                        .arg(command,
                             bucket && postgres ? QStringLiteral("an object store and PostgreSQL")
                             : bucket           ? QStringLiteral("an object store")
                                                : QStringLiteral("PostgreSQL"),
                             instead));
}

} // namespace vok::host
