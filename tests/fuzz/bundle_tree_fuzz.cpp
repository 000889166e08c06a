// A bundle as vok-host receives it from any client.

#include "fuzz_support.h"
#include "host/protocol/bundle_tree.h"
#include "host/storage/part_name.h"

using namespace vok;

// Reads the input as a bundle and, if it is accepted, checks the tree's promises: sound part names
// that are listed, unique paths and path components that stay inside the folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray cbor = fuzz::bytesOf(data, size).toByteArray();
    std::optional<host::BundleTree> tree;
    // False means an Error was thrown, so `tree` is still empty and must not be dereferenced
    // below.
    if (!fuzz::raisesOnlyAppErrors([&] { tree = host::BundleTree::read(cbor, {16, 10000}); }))
        return 0;
    QSet<QString> paths;
    for (const host::BundleTree::File& file : tree->files()) {
        VOK_FUZZ_CHECK(host::PartName::isValid(file.part), "a part without a part name");
        VOK_FUZZ_CHECK(tree->parts().contains(file.part), "a file's part is not listed");
        VOK_FUZZ_CHECK(!paths.contains(file.path), "two files at one path");
        paths.insert(file.path);
        // split keeps empty pieces, so "/a", "a//b" and "a/" each give an empty name and fail.
        for (const QString& name : file.path.split(u'/')) {
            VOK_FUZZ_CHECK(!name.isEmpty() && name != QLatin1String(".") &&
                               name != QLatin1String("..") && !name.contains(QChar(0)),
                           "a path that leaves its folder or names nothing");
        }
    }
    // Whatever follows an accepted bundle makes it a bundle no more.
    VOK_FUZZ_CHECK(!fuzz::raisesOnlyAppErrors([&] {
        // The same limits as in the first read, so the added byte is the only difference.
        host::BundleTree::read(cbor + QByteArray(1, '\0'), {16, 10000});
    }),
                   "bytes after a bundle were accepted");
    return 0;
}
