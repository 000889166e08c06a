#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <QByteArray>
#include <QString>

namespace vok {

// What a launch remembers of the files of one upload directory between launches: each file's
// BLAKE3 hash with what identifies the version that was hashed (size, modification and change
// times in nanoseconds, inode, device). A file whose identity is the same need not be read
// again. The record is a cache: a damaged or foreign one is ignored, and an entry is trusted
// only when the file was last changed more than two seconds before the record was written (a
// clock that did not move between two writes leaves the time as it was).
class FileHashCache {
public:
    using Digest = std::array<std::uint8_t, 32>;

    struct Identity {
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        quint64 inode = 0;
        quint64 device = 0;
        bool operator==(const Identity&) const = default;

        static Identity of(const struct stat& status);
    };

    // How long before the record was written a file's change must lie for its entry to count.
    static constexpr qint64 kSettledNs = 2'000'000'000;

    // The record of the upload directory root, kept in folder; empty when there is none or it
    // cannot be trusted.
    static FileHashCache load(const QString& folder, const QByteArray& root);

    // The hash of the file at relative (from the root) when its identity is the one recorded.
    std::optional<Digest> find(const QByteArray& relative, const Identity& identity) const;
    // Records a file as it was hashed; identity must be taken before the content was read.
    void remember(const QByteArray& relative, const Identity& identity, const Digest& digest);
    qsizetype size() const { return qsizetype(m_entries.size()); }

    // Replaces the record in folder with what was remembered, written now: whole or not at all
    // (a rename), but not synced to disk. Throws FileSystemException.
    void save(const QString& folder, const QByteArray& root) const;

    // Where the record of root lies in folder.
    static QString recordPath(const QString& folder, const QByteArray& root);

private:
    struct Entry {
        Identity identity;
        Digest digest{};
    };

    qint64 m_writtenNs = 0;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> m_entries;
};

} // namespace vok
