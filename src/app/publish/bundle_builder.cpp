#include "publish/bundle_builder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThread>

#include <blake3.h>

#include "protocol/cbor_writer.h"
#include "protocol/site_file.h"
#include "publish/file_hash_cache.h"
#include "publish/publication_warnings.h"
#include "util/background.h"
#include "util/errors.h"
#include "util/utf8_stream_decoder.h"

namespace vok {

namespace {

using Digest = std::array<uint8_t, BLAKE3_OUT_LEN>;

// Files are read in slices of this size. Large enough for BLAKE3's widest SIMD path.
constexpr qsizetype kReadSlice = 256 * 1024;

[[noreturn]] void throwListingFailed(const QByteArray& path, int error) {
    throw FileSystemException(QStringLiteral("Directory listing failed"), QFile::decodeName(path),
                              osErrorText(error));
}

bool isValidUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded)
    return !decoder.hasError();
}

// The path with every byte that is not part of a valid UTF-8 sequence written as \xNN, so that
// the message names the file exactly instead of showing replacement characters.
QString withInvalidBytesEscaped(QByteArrayView bytes) {
    QString text;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<uchar>(bytes[i]);
        const qsizetype length = utf8SequenceLength(lead);
        if (length > 0 && i + length <= bytes.size() && isValidUtf8(bytes.sliced(i, length))) {
            text += QString::fromUtf8(bytes.sliced(i, length));
            i += length;
        } else {
            text += QStringLiteral("\\x") +
                    QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            ++i;
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// The walk

struct DirEntry {
    QByteArray name;
    unsigned char type;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

// Lists the launch directory depth first, in the order the file system gives the entries,
// following symbolic links. Works on raw names, so that a name which is not UTF-8 is noticed
// instead of being turned into a different name.
class Walker {
public:
    explicit Walker(QByteArray root) : m_root(std::move(root)) {}

    // The files' paths relative to the root, "/" between components, in walk order.
    std::vector<QByteArray> walk() {
        const int fd = ::open(m_root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throwListingFailed(m_root, errno);
        walkDirectory(fd, QByteArray());
        return std::move(m_files);
    }

private:
    QByteArray fullPath(const QByteArray& relative) const {
        return relative.isEmpty() ? m_root : m_root + '/' + relative;
    }

    // Takes ownership of fd.
    void walkDirectory(int fd, const QByteArray& prefix) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            const int error = errno;
            ::close(fd);
            throwListingFailed(fullPath(prefix), error);
        }
        const FileId id{status.st_dev, status.st_ino};
        // A link back into a folder that is being walked would make the walk endless: the
        // folder's content is already in the bundle under its own name, so the link is passed
        // over.
        if (std::find(m_walking.begin(), m_walking.end(), id) != m_walking.end()) {
            ::close(fd);
            return;
        }
        DirHandle dir(::fdopendir(fd));
        if (!dir) {
            const int error = errno;
            ::close(fd);
            throwListingFailed(fullPath(prefix), error);
        }
        const std::vector<DirEntry> entries = readEntries(dir.get(), prefix);

        m_walking.push_back(id);
        const int dirFd = ::dirfd(dir.get());
        for (const DirEntry& entry : entries) {
            // A top-level .git holds the repository, not the site: it is left out, and not
            // even listed, whatever it contains. A .git further down is ordinary content.
            if (prefix.isEmpty() && entry.name == ".git")
                continue;
            const QByteArray relative = prefix + entry.name;
            bool isFile = entry.type == DT_REG;
            bool isDirectory = entry.type == DT_DIR;
            if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
                struct stat target {};
                if (::fstatat(dirFd, entry.name.constData(), &target, 0) != 0) {
                    const int error = errno;
                    // A broken link, a loop of links, or an entry removed meanwhile.
                    if (error == ENOENT || error == ELOOP || error == ENOTDIR)
                        continue;
                    throwListingFailed(fullPath(relative), error);
                }
                isFile = S_ISREG(target.st_mode);
                isDirectory = S_ISDIR(target.st_mode);
            }
            if (isFile) {
                if (!isValidUtf8(relative)) {
                    throw Exception(QStringLiteral("The name of \"%1\" is not valid UTF-8. "
                                                   "Rename the file or folder to publish it.")
                                        .arg(withInvalidBytesEscaped(fullPath(relative))));
                }
                m_files.push_back(relative);
            } else if (isDirectory) {
                const int childFd =
                    ::openat(dirFd, entry.name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (childFd < 0)
                    throwListingFailed(fullPath(relative), errno);
                walkDirectory(childFd, relative + '/');
            }
            // Anything else (pipes, sockets, devices) holds no content to publish.
        }
        m_walking.pop_back();
    }

    std::vector<DirEntry> readEntries(DIR* dir, const QByteArray& prefix) const {
        std::vector<DirEntry> entries;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    throwListingFailed(fullPath(prefix), errno);
                break;
            }
            const QByteArrayView name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            entries.push_back(DirEntry{name.toByteArray(), entry->d_type});
        }
        return entries;
    }

    QByteArray m_root;
    std::vector<QByteArray> m_files;
    // The folders from the root down to the one being listed.
    std::vector<FileId> m_walking;
};

// ---------------------------------------------------------------------------------------------
// Reading and hashing

struct FileDigest {
    Digest digest{};
    qint64 size = 0;
    // What the file was when it was hashed (taken before its content was read); none when it
    // could not be told.
    std::optional<FileHashCache::Identity> identity;
    bool fromCache = false;
};

// Reads the whole file through buffer and hashes it; the content itself is not kept.
FileDigest readAndHash(const QByteArray& path, blake3_hasher& hasher, QByteArray& buffer) {
    SiteFile input(path);
    blake3_hasher_reset(&hasher);
    FileDigest file;
    for (;;) {
        // Each slice is hashed right after it arrives, while it is still in the processor's
        // cache. A file that grows meanwhile is read to its end.
        const qsizetype got = input.readSome(buffer.data(), buffer.size());
        if (got == 0)
            break;
        blake3_hasher_update(&hasher, buffer.constData(), static_cast<size_t>(got));
        file.size += got;
    }
    blake3_hasher_finalize(&hasher, file.digest.data(), file.digest.size());
    return file;
}

// The file's hash from the cache when it is the version recorded there, or else read and hashed.
// The file is looked at from the root's folder held open (rootFd), not by its whole path.
FileDigest digestOf(int rootFd, const QByteArray& root, const QByteArray& relative,
                    const FileHashCache& cache, blake3_hasher& hasher, QByteArray& buffer) {
    struct stat status {};
    std::optional<FileHashCache::Identity> identity;
    if (::fstatat(rootFd, relative.constData(), &status, 0) == 0 && S_ISREG(status.st_mode))
        identity = FileHashCache::Identity::of(status);
    if (identity) {
        if (const auto digest = cache.find(relative, *identity))
            return FileDigest{*digest, identity->size, identity, true};
    }
    FileDigest file = readAndHash(root + '/' + relative, hasher, buffer);
    file.identity = identity;
    return file;
}

// Reads and hashes every file that the cache does not know as it is, on several threads. Each
// result lands at its file's index, so the outcome is the same as reading them one after
// another; so is the error reported, which is the one of the first failing file in walk order.
std::vector<FileDigest> readAll(const QByteArray& root, const std::vector<QByteArray>& files,
                                int threads, const FileHashCache& cache) {
    std::vector<FileDigest> digests(files.size());
    std::vector<std::exception_ptr> errors(files.size());
    const int rootFd = ::open(root.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const auto closeRoot = qScopeGuard([rootFd] {
        if (rootFd >= 0)
            ::close(rootFd);
    });
    std::atomic<size_t> next{0};
    std::atomic<size_t> firstFailure{files.size()};

    const auto work = [&] {
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        QByteArray buffer(kReadSlice, Qt::Uninitialized);
        for (;;) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= files.size())
                return;
            // Files after a failed one need not be read: the error ends the bundle.
            if (i > firstFailure.load(std::memory_order_relaxed))
                continue;
            try {
                digests[i] = digestOf(rootFd, root, files[i], cache, hasher, buffer);
            } catch (...) {
                errors[i] = std::current_exception();
                size_t failed = firstFailure.load();
                while (i < failed && !firstFailure.compare_exchange_weak(failed, i)) {
                }
            }
        }
    };

    if (threads <= 0)
        threads = QThread::idealThreadCount();
    const size_t helpers =
        std::min(static_cast<size_t>(std::max(threads, 1) - 1), files.size() / 2);
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();

    if (firstFailure.load() < files.size())
        std::rethrow_exception(errors[firstFailure.load()]);
    return digests;
}

// ---------------------------------------------------------------------------------------------
// The name tree

// Folders and files by name, each folder's entries in the order the walk first reached a file
// inside them. Folders without files never get an entry, since only files are added.
class NameTree {
public:
    struct Entry {
        QByteArray name;
        qsizetype file = -1;      // index of the file, for a file entry
        qsizetype directory = -1; // index in directories(), for a folder entry
    };
    struct Directory {
        QList<Entry> entries;
        QHash<QByteArray, qsizetype> byName;
    };

    NameTree() : m_directories(1) {}

    void add(const QByteArray& relative, qsizetype file) {
        qsizetype directory = 0;
        qsizetype start = 0;
        for (;;) {
            const qsizetype slash = relative.indexOf('/', start);
            if (slash < 0)
                break;
            const QByteArray name = relative.sliced(start, slash - start);
            const auto found = m_directories[directory].byName.constFind(name);
            if (found != m_directories[directory].byName.cend()) {
                directory = m_directories[directory].entries[*found].directory;
            } else {
                const auto created = static_cast<qsizetype>(m_directories.size());
                m_directories.emplace_back();
                append(directory, Entry{name, -1, created});
                directory = created;
            }
            start = slash + 1;
        }
        append(directory, Entry{relative.sliced(start), file, -1});
    }

    const Directory& directory(qsizetype index) const { return m_directories[index]; }
    static constexpr qsizetype top = 0;

private:
    void append(qsizetype directory, Entry entry) {
        Directory& target = m_directories[directory];
        target.byName.insert(entry.name, target.entries.size());
        target.entries.append(std::move(entry));
    }

    std::vector<Directory> m_directories;
};

// The part map in the tree's order: a depth-first pass over the tree, as the bundle encodes it.
void collectParts(const NameTree& tree, qsizetype directory, const QByteArray& root,
                  const std::vector<QByteArray>& files, const std::vector<FileDigest>& digests,
                  PartMap& parts) {
    for (const NameTree::Entry& entry : tree.directory(directory).entries) {
        if (entry.file >= 0) {
            const FileDigest& file = digests[entry.file];
            const auto* digest = reinterpret_cast<const char*>(file.digest.data());
            parts.insert(PartMap::Part{
                QString::fromLatin1(QByteArray::fromRawData(digest, BLAKE3_OUT_LEN).toHex()),
                QFile::decodeName(root + '/' + files[entry.file]), file.size});
        } else {
            collectParts(tree, entry.directory, root, files, digests, parts);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// CBOR
//
// Written through CborWriter, which gives every map its definite length below 256 entries and an
// indefinite length closed by a break from 256 on, the shortest heads, no tags, and entries in
// the order given: the bundle hash is taken over exactly these bytes.

void writeDirectory(CborWriter& writer, const NameTree& tree, qsizetype directory,
                    const std::vector<FileDigest>& digests) {
    const auto& entries = tree.directory(directory).entries;
    writer.startMap(entries.size());
    for (const NameTree::Entry& entry : entries) {
        // The walk made sure that every name is valid UTF-8.
        writer.writeText(QString::fromUtf8(entry.name));
        writer.startMap(1);
        if (entry.file >= 0) {
            const Digest& digest = digests[entry.file].digest;
            writer.writeUnsigned(2);
            writer.writeBytes(QByteArrayView(digest.data(), static_cast<qsizetype>(digest.size())));
        } else {
            writer.writeUnsigned(1);
            writeDirectory(writer, tree, entry.directory, digests);
        }
        writer.endMap();
    }
    writer.endMap();
}

// The root {1: top directory}.
QByteArray encodeBundle(const NameTree& tree, const std::vector<FileDigest>& digests) {
    QByteArray bytes;
    CborWriter writer(&bytes);
    writer.startMap(1);
    writer.writeUnsigned(1);
    writeDirectory(writer, tree, NameTree::top, digests);
    writer.endMap();
    return bytes;
}

// The record of this bundle's files for the next launch: a file whose identity could not be
// told is left out. A record that cannot be written costs the next launch time, nothing more.
void rememberHashes(const QString& folder, const QByteArray& root,
                    const std::vector<QByteArray>& files, const std::vector<FileDigest>& digests) {
    FileHashCache next;
    for (size_t i = 0; i < files.size(); ++i)
        if (digests[i].identity)
            next.remember(files[i], *digests[i].identity, digests[i].digest);
    try {
        next.save(folder, root);
    } catch (const Error& error) {
        qWarning().noquote() << "Cannot keep the files' hashes:" << error.displayText();
    }
}

} // namespace

QString BundleBuilder::hashHex(QByteArrayView data) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data.data(), static_cast<size_t>(data.size()));
    Digest digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), BLAKE3_OUT_LEN).toHex());
}

QString BundleBuilder::hashCacheFolder(const QString& cacheDirectory) {
    return cacheDirectory.isEmpty() ? QString()
                                    : QDir(cacheDirectory).filePath(QStringLiteral("hashes"));
}

QString BundleBuilder::launchDirectory(const QString& projectPath,
                                       const std::optional<QString>& configuredDirectory) {
    if (!configuredDirectory || configuredDirectory->isEmpty())
        return projectPath;
    if (configuredDirectory->startsWith(u'/'))
        return *configuredDirectory;
    if (projectPath.endsWith(u'/'))
        return projectPath + *configuredDirectory;
    return projectPath + u'/' + *configuredDirectory;
}

Bundle BundleBuilder::createBundleBlocking(const QString& projectPath,
                                           const std::optional<QString>& configuredDirectory,
                                           int hashThreads, const QString& hashCacheFolder) {
    const QString root = launchDirectory(projectPath, configuredDirectory);
    if (configuredDirectory && !QFileInfo(root).isDir()) {
        throw Exception(QStringLiteral("Configured launch directory \"%1\" does not exist. Please "
                                       "build your project or update vok.directory in "
                                       "package.json.")
                            .arg(*configuredDirectory));
    }
    const QByteArray rootBytes = QFile::encodeName(root);
    const std::vector<QByteArray> files = Walker(rootBytes).walk();
    const FileHashCache cache = FileHashCache::load(hashCacheFolder, rootBytes);
    const std::vector<FileDigest> digests = readAll(rootBytes, files, hashThreads, cache);

    NameTree tree;
    for (size_t i = 0; i < files.size(); ++i)
        tree.add(files[i], static_cast<qsizetype>(i));

    Bundle bundle;
    collectParts(tree, NameTree::top, rootBytes, files, digests, bundle.parts);
    bundle.bytes = encodeBundle(tree, digests);
    bundle.hash = hashHex(bundle.bytes);
    bundle.fileCount = qsizetype(files.size());
    std::vector<qint64> sizes;
    sizes.reserve(files.size());
    for (const FileDigest& file : digests) {
        bundle.fileBytes += file.size;
        bundle.hashedFiles += file.fromCache ? 0 : 1;
        sizes.push_back(file.size);
    }
    bundle.warnings = PublicationWarnings::find(rootBytes, files, sizes);
    // A record that told every file, and holds no other, stays as it is.
    const bool recordTold = bundle.hashedFiles == 0 && cache.size() == bundle.fileCount;
    if (!hashCacheFolder.isEmpty() && !recordTold)
        rememberHashes(hashCacheFolder, rootBytes, files, digests);
    return bundle;
}

QCoro::Task<Bundle> BundleBuilder::createBundle(QString projectPath,
                                                std::optional<QString> configuredDirectory,
                                                QString hashCacheFolder) {
    // The walk, the reads and the hashing take long for a large site: they run on a worker so
    // the window stays responsive, and the caller resumes with the finished bundle.
    return runInBackground([path = std::move(projectPath),
                            directory = std::move(configuredDirectory),
                            cache = std::move(hashCacheFolder)] {
        return createBundleBlocking(path, directory, 0, cache);
    });
}

} // namespace vok
