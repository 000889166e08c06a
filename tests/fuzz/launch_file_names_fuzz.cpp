// The names of files in a launch directory: any bytes but "/" and NUL, in any encoding, that
// the bundle's name tree must carry as UTF-8 text or refuse with a message naming the file.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "fuzz_support.h"
#include "publish/bundle_builder.h"

using namespace vok;

namespace {

QString scratchRoot() {
    // Memory-backed where there is one: each input makes and removes files.
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                     : QDir::tempPath();
}

bool isValidUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text)
    return !decoder.hasError();
}

// Removes a folder and everything in it by raw names: QDir cannot name files whose names are
// not UTF-8, which are the point here.
void removeTree(const QByteArray& path) {
    if (DIR* dir = ::opendir(path.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray child = path + '/' + name;
            struct stat info {};
            if (::lstat(child.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                removeTree(child);
            else
                ::unlink(child.constData());
        }
        ::closedir(dir);
    }
    ::rmdir(path.constData());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once a process, removed with everything in it when the process ends.
    static const struct Scratch {
        Scratch() : path(QFile::encodeName(scratchRoot()) + "/vok-fuzz-names-XXXXXX") {
            VOK_FUZZ_CHECK(::mkdtemp(path.data()) != nullptr, "cannot make the scratch folder");
        }
        ~Scratch() { removeTree(path); }
        QByteArray path;
    } scratch;
    const QByteArray root = scratch.path + "/site";
    removeTree(root);
    VOK_FUZZ_CHECK(::mkdir(root.constData(), 0700) == 0, "cannot make the scratch folder");

    // One name a line; a name with a NUL stands for a folder holding the rest of the line.
    std::set<QByteArray> made;
    bool allValid = true;
    for (const QByteArray& line : fuzz::bytesOf(data, size).toByteArray().split('\n')) {
        QByteArray path = line;
        path.replace('/', '_');
        const qsizetype cut = path.indexOf('\0');
        QByteArray folder;
        if (cut >= 0) {
            folder = path.left(cut);
            path = path.mid(cut + 1);
            path.replace('\0', '_');
        }
        const auto usable = [](const QByteArray& name) {
            return !name.isEmpty() && name != "." && name != ".." && name.size() < 200;
        };
        if (!usable(path) || (cut >= 0 && !usable(folder)))
            continue;
        QByteArray full = root + '/';
        if (cut >= 0) {
            if (::mkdir((root + '/' + folder).constData(), 0700) != 0 && errno != EEXIST)
                continue;
            full += folder + '/';
        }
        full += path;
        const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            continue; // a folder of that name, or the same file again
        const ssize_t written = ::write(fd, full.constData(), static_cast<size_t>(full.size()));
        ::close(fd);
        VOK_FUZZ_CHECK(written == full.size(), "cannot write a scratch file");
        // A top-level .git is the repository: never listed, so neither published nor refused.
        const QByteArray top = cut >= 0 ? folder : path;
        if (top == ".git")
            continue;
        made.insert(full);
        allValid = allValid && isValidUtf8(path) && (cut < 0 || isValidUtf8(folder));
    }

    Bundle bundle;
    QString failure;
    try {
        bundle = BundleBuilder::createBundleBlocking(QFile::decodeName(root), std::nullopt, 1);
    } catch (const Error& e) {
        failure = e.message();
    }
    if (allValid) {
        if (!failure.isEmpty())
            std::fprintf(stderr, "refused: %s\n", qPrintable(failure));
        VOK_FUZZ_CHECK(failure.isEmpty(), "valid UTF-8 names were refused");
        // Every file's content differs (it is its own path), so each is a part of its own.
        VOK_FUZZ_CHECK(bundle.parts.size() == static_cast<qsizetype>(made.size()),
                       "a file is missing from the parts");
        const Bundle again =
            BundleBuilder::createBundleBlocking(QFile::decodeName(root), std::nullopt, 1);
        VOK_FUZZ_CHECK(again.hash == bundle.hash, "the same folder gave another bundle hash");
        VOK_FUZZ_CHECK(BundleBuilder::hashHex(bundle.bytes) == bundle.hash, "hash of the tree");
    } else {
        VOK_FUZZ_CHECK(failure.contains(QStringLiteral("is not valid UTF-8")),
                       "a name that is not UTF-8 was published");
    }
    return 0;
}
