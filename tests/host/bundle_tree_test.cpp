/*
 * Checks that BundleTree reads what the app's BundleBuilder writes and refuses hand-made CBOR that
 * is malformed or ambiguous. In a bundle, a map with key 1 is a folder holding its entries by
 * name, and one with key 2 is a file holding the 32-byte hash of its content. The tree flattens
 * this into a list of files, each with path and part, and a set of the distinct parts. The small
 * helpers below build such nodes for the tests that need no real folder.
 */
#include <functional>

#include <QCborArray>
#include <QCborMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/protocol/bundle_tree.h"
#include "protocol/cbor_writer.h"
#include "publish/bundle_builder.h"
#include "support/test_environment.h"
#include "util/errors.h"

namespace vok::host {
namespace {

// The fill byte stands in for the content: files with the same fill share one part.
QCborMap file(char fill) {
    return QCborMap{{2, QByteArray(32, fill)}};
}
QCborMap folder(QCborMap entries) {
    return QCborMap{{1, entries}};
}
// The whole bundle has the same shape as a folder, so the top level counts as one.
QByteArray bundleOf(const QCborMap& top) {
    return CborWriter::encode(QCborMap{{1, top}});
}

TEST(BundleTree, ReadsWhatTheAppBundlesFileByFile) {
    QTemporaryDir site;
    test::writeFile(site.filePath("index.html"), "<h1>home</h1>");
    test::writeFile(site.filePath("docs/guide/start.html"), "<p>start</p>");
    // Same content as index.html on purpose: two paths must lead to one part.
    test::writeFile(site.filePath("docs/copy.html"), "<h1>home</h1>");
    // More than 255 entries in one folder: written as a map of indefinite length.
    for (int i = 0; i < 300; ++i)
        test::writeFile(site.filePath(QStringLiteral("many/%1.txt").arg(i)), QByteArray::number(i));
    const Bundle bundle = BundleBuilder::createBundleBlocking(site.path(), std::nullopt, 1);

    const BundleTree tree = BundleTree::read(bundle.bytes);
    // The 300 small files and the three above; files with equal content are listed separately
    // here, although they share a part.
    EXPECT_EQ(tree.files().size(), 303);
    QSet<QString> expectedParts;
    for (const PartMap::Part& part : bundle.parts)
        expectedParts.insert(part.hash);
    EXPECT_EQ(tree.parts(), expectedParts);
    QHash<QString, QString> byPath;
    for (const BundleTree::File& f : tree.files())
        byPath.insert(f.path, f.part);
    // The expected hash is computed from the content and not taken from the bundle, so a path tied
    // to the wrong part would show.
    EXPECT_EQ(byPath.value("index.html"), BundleBuilder::hashHex("<h1>home</h1>"));
    EXPECT_EQ(byPath.value("docs/copy.html"), byPath.value("index.html"));
    EXPECT_EQ(byPath.value("docs/guide/start.html"), BundleBuilder::hashHex("<p>start</p>"));
    EXPECT_EQ(byPath.value("many/299.txt"), BundleBuilder::hashHex("299"));
}

TEST(BundleTree, RefusesWhatItWouldHaveToGuessAbout) {
    // Written by hand, since a QCborMap keeps one value per key. Both entries name the same file,
    // yet the repeated name must still be refused.
    const auto twice = [] {
        QByteArray bytes;
        CborWriter writer(&bytes);
        writer.startMap(1);
        writer.writeUnsigned(1);
        writer.startMap(2);
        for (int i = 0; i < 2; ++i) {
            writer.writeText(u"a.html");
            writer.write(file('a'));
        }
        writer.endMap();
        writer.endMap();
        return bytes;
    };
    const struct {
        const char* name;
        QByteArray cbor;
        // A piece of the expected message, so that a case refused for some other reason than its
        // own does not pass.
        const char* says;
    } cases[] = {
        {"not a map", CborWriter::encode(QCborArray{1}), "is not a map"},
        {"no top folder", CborWriter::encode(QCborMap{}), "no top folder"},
        {"another key", CborWriter::encode(QCborMap{{2, QCborMap{}}}), "key 2"},
        {"empty name", bundleOf({{QString(), file('a')}}), "which no file may have"},
        {"dot", bundleOf({{".", file('a')}}), "which no file may have"},
        {"dot dot", bundleOf({{"..", folder({{"x", file('a')}})}}), "which no file may have"},
        {"slash", bundleOf({{"a/b", file('a')}}), "which no file may have"},
        {"NUL", bundleOf({{QStringLiteral("a") + QChar(0), file('a')}}), "which no file may have"},
        {"a name twice", twice(), "twice"},
        {"file and folder", bundleOf({{"x", QCborMap{{1, QCborMap{}}, {2, QByteArray(32, 'a')}}}}),
         "both a file and a folder"},
        {"short hash", bundleOf({{"x", QCborMap{{2, QByteArray(31, 'a')}}}}), "not 32 bytes"},
        {"hash as text", bundleOf({{"x", QCborMap{{2, QString(32, u'a')}}}}), "not bytes"},
        {"unknown kind", bundleOf({{"x", QCborMap{{3, 1}}}}), "where 1 or 2 may be"},
        {"neither", bundleOf({{"x", QCborMap{}}}), "neither a file nor a folder"},
        {"text key", CborWriter::encode(QCborMap{{"1", QCborMap{}}}), "not a small number"},
        {"trailing bytes", bundleOf({{"x", file('a')}}) + QByteArray(1, '\0'), "bytes follow"},
        {"cut short", bundleOf({{"x", file('a')}}).chopped(3), ""},
    };
    for (const auto& c : cases) {
        // Written out instead of using EXPECT_THROW because the message is checked too.
        try {
            BundleTree::read(c.cbor);
            ADD_FAILURE() << c.name << " was read";
        } catch (const FormatException& e) {
            EXPECT_TRUE(e.message().startsWith("Invalid bundle: ")) << c.name;
            EXPECT_TRUE(e.message().contains(QLatin1String(c.says)))
                << c.name << ": " << e.message().toStdString();
        }
    }
}

TEST(BundleTree, LimitsBoundDepthAndFiles) {
    // The file sits at a/b/c, inside three folders counting the top one.
    const QByteArray deep = bundleOf({{"a", folder({{"b", folder({{"c", file('c')}})}})}});
    // The limits are depth and then number of files, and both are inclusive: depth 3 takes this
    // bundle and depth 2 refuses it, just as two files pass a limit of 2 below but not one of 1.
    EXPECT_EQ(BundleTree::read(deep, {3, 10}).files().size(), 1);
    EXPECT_THROW(BundleTree::read(deep, {2, 10}), FormatException);
    // Different fills, so the two files count as two parts.
    const QByteArray two = bundleOf({{"x", file('a')}, {"y", file('b')}});
    EXPECT_EQ(BundleTree::read(two, {3, 2}).parts().size(), 2);
    EXPECT_THROW(BundleTree::read(two, {3, 1}), FormatException);
}

} // namespace
} // namespace vok::host
