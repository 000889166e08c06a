#pragma once

#include <memory>

#include <QString>

#include "host/commands/command_arguments.h"
#include "host/commands/data_folder.h"
#include "host/commands/store_settings.h"

namespace vok::host {

class MetadataStore;
class PartStore;
class PostgresMetadataStore;
class S3PartStore;
class SqliteMetadataStore;

// The stores a command works on, as the settings name them: the parts in the folder of --data
// or in a bucket, the metadata in the folder's SQLite database or in PostgreSQL, in any
// combination. What only a data folder has (release trees for a web server, the checks for a
// lost database, SQLite's own calls) is there only for the stores that are in it.
class DataStores {
public:
    // Opens the stores; --data is made when it is not there. Throws UsageError for settings
    // that do not make stores, Exception (saying what to do) for a data folder whose metadata
    // is lost, StorageException for a store that cannot be reached.
    explicit DataStores(const CommandArguments& arguments);
    DataStores(const QString& root, const StoreSettings& settings);
    ~DataStores();
    DataStores(const DataStores&) = delete;
    DataStores& operator=(const DataStores&) = delete;

    PartStore& parts() const { return *m_parts; }
    MetadataStore& metadata() const { return *m_metadata; }

    // The data folder, when it holds both stores (vok-host on one machine); else null.
    DataFolder* folder() const { return m_folder.get(); }
    // The stores by kind, or null.
    SqliteMetadataStore* sqlite() const { return m_sqlite; }
    PostgresMetadataStore* postgres() const { return m_postgres; }
    S3PartStore* bucket() const { return m_bucket; }

    // Where the data is, for messages: "/srv/vok", or "s3://vok at http://10.0.0.5:7480 and
    // postgresql://vok@db/vok" (a password never shown).
    const QString& description() const { return m_description; }

    // Throws Exception, saying to do instead, when arguments name stores other than the data
    // folder: command works on the folder itself.
    static void refuseRemote(const CommandArguments& arguments, const QString& command,
                             const QString& instead);

private:
    QString m_description;
    std::unique_ptr<DataFolder> m_folder;
    std::unique_ptr<PartStore> m_ownParts;
    std::unique_ptr<MetadataStore> m_ownMetadata;
    PartStore* m_parts = nullptr;
    MetadataStore* m_metadata = nullptr;
    SqliteMetadataStore* m_sqlite = nullptr;
    PostgresMetadataStore* m_postgres = nullptr;
    S3PartStore* m_bucket = nullptr;
};

} // namespace vok::host
