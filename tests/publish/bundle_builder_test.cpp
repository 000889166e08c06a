/*
 * Builds bundles from real folders and compares them with CBOR composed here by hand. Files are
 * written to a temporary folder, createBundle walks it, and the result is checked for its bytes,
 * its BLAKE3 hash and its list of file contents, the parts. A bundle follows the order in which
 * the file system lists a folder, so the expectations are built from a listing of the same folder.
 * The last tests cover the record of file hashes, which spares unchanged files a second reading
 * but must not change the bundle.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <blake3.h>
#include <gtest/gtest.h>

#include "publish/bundle_builder.h"
#include "publish/file_hash_cache.h"
#include "protocol/part_file.h"
#include "support/coro.h"
#include "support/test_environment.h"
#include "util/errors.h"

namespace vok {
namespace {

using test::run;
using test::writeFile;

// ---------------------------------------------------------------------------------------------
// CBOR written out by hand, item by item, to compare with the builder's bytes.

QByteArray head(quint8 major, quint64 value) {
    // A CBOR head holds the major type in the top three bits and a small value, or the size of the
    // value, in the low five. Major type 3 with length 10 gives 0x60 | 10 = 6A.
    QByteArray out;
    const auto initial = [&](quint8 low) { out.append(static_cast<char>((major << 5) | low)); };
    // Appends the value with its most significant byte first, as CBOR wants it, whatever the byte
    // order of the machine.
    const auto big = [&](int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // The shortest form is used. Values up to 23 sit in the head itself; 24 to 27 announce one,
    // two, four or eight bytes. A length of 32 for major type 2 becomes 58 20, and 300 for type 0
    // becomes 19 01 2C.
    if (value < 24) {
        initial(static_cast<quint8>(value));
    } else if (value <= 0xFF) {
        initial(24);
        big(1);
    } else if (value <= 0xFFFF) {
        initial(25);
        big(2);
    } else if (value <= 0xFFFFFFFF) {
        initial(26);
        big(4);
    } else {
        initial(27);
        big(8);
    }
    return out;
}

QByteArray unsignedInt(quint64 value) {
    return head(0, value);
}
QByteArray byteString(const QByteArray& bytes) {
    return head(2, bytes.size()) + bytes;
}
// The length counts bytes of UTF-8, not characters, so the caller must pass encoded text.
QByteArray textString(const QByteArray& utf8) {
    return head(3, utf8.size()) + utf8;
}

using Entries = QList<QPair<QByteArray, QByteArray>>; // encoded key, encoded value

// Joins entries that are already encoded, in the order given. Below 256 entries the map starts
// with its length, A0 for none and B8 18 for 24; from 256 on it starts with BF and ends with FF.
QByteArray map(const Entries& entries) {
    QByteArray out = entries.size() < 256 ? head(5, entries.size()) : QByteArray("\xBF", 1);
    for (const auto& [key, value] : entries)
        out += key + value;
    if (entries.size() >= 256)
        out += '\xFF';
    return out;
}

// Calls the BLAKE3 library directly, so the expected hashes do not come from the builder that is
// being tested.
QByteArray blake3(const QByteArray& data) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data.constData(), static_cast<size_t>(data.size()));
    QByteArray out(BLAKE3_OUT_LEN, Qt::Uninitialized);
    blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(out.data()), BLAKE3_OUT_LEN);
    return out;
}

// A file is a map with the single key 2, which holds the hash of the content; the content itself
// travels as a part. The bytes are A1 02 58 20 and then the 32 bytes of the hash.
QByteArray fileNode(const QByteArray& content) {
    return map({{unsignedInt(2), byteString(blake3(content))}});
}

using Names = QList<QPair<QByteArray, QByteArray>>; // name, entry node

// Maps names to nodes without sorting them, so the caller decides the order.
QByteArray directoryNode(const Names& names) {
    Entries entries;
    for (const auto& [name, node] : names)
        entries.append({textString(name), node});
    return map(entries);
}

// A folder is a map with the single key 1 that holds its directory. That key is what tells it from
// a file.
QByteArray folderNode(const Names& names) {
    return map({{unsignedInt(1), directoryNode(names)}});
}

// The root has the same shape as a folder, so an empty bundle is A1 01 A0.
QByteArray root(const Names& names) {
    return folderNode(names);
}

// ---------------------------------------------------------------------------------------------
// Reading a bundle back, for the tests that check what is in it rather than every byte.

void listFiles(const QCborMap& directory, const QString& prefix, QStringList& out) {
    // QCborMap keeps the order of the decoded entries, so the paths come out in bundle order,
    // depth first.
    for (auto it = directory.begin(); it != directory.end(); ++it) {
        const QString name = prefix + it.key().toString();
        const QCborMap node = it.value().toMap();
        // Key 2 marks a file. Without it the node is taken as a folder, whose directory is under
        // key 1.
        if (node.contains(2))
            out.append(name);
        else
            listFiles(node.value(1).toMap(), name + u'/', out);
    }
}

// The files of a bundle, as paths relative to the launch directory, in bundle order.
QStringList filesIn(const Bundle& bundle) {
    QStringList out;
    listFiles(QCborValue::fromCbor(bundle.bytes).toMap().value(1).toMap(), QString(), out);
    return out;
}

// The entries of a folder in the order the file system lists them.
QList<QByteArray> listingOrder(const QString& folder) {
    QList<QByteArray> names;
    // Unsorted leaves the order of the file system alone, which the bundle is expected to share.
    // Hidden brings in names with a leading dot, and System brings in pipes and broken links.
    const auto entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : entries)
        names.append(name.toUtf8());
    return names;
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// Gives each test a temporary folder of its own that plays the project, with helpers that take
// paths relative to it.
class BundleBuilderTest : public ::testing::Test {
protected:
    QString path(const QString& relative = {}) const {
        return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
    }
    void write(const QString& relative, const QByteArray& content) {
        writeFile(path(relative), content);
    }
    // The ASSERT macros leave the function with a plain return, so this helper has to be void. A
    // failure ends the helper, not the test that called it.
    void makeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }
    // The target is stored as given. A relative target is therefore resolved from the folder of
    // the link and not from the project folder.
    void link(const QString& target, const QString& relative) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(path(relative)).constData()),
                  0)
            << relative.toStdString();
    }
    // Passes no folder for a record of hashes. With no argument the project folder itself is
    // published.
    Bundle build(std::optional<QString> directory = std::nullopt) {
        return run(BundleBuilder::createBundle(path(), std::move(directory)));
    }

    // Deletes the folder with its content when the fixture is destroyed, after the body of the
    // test has ended.
    QTemporaryDir m_dir;
};

// Expects the bundle's bytes, its hash over them, and the parts in this order.
void expectBundle(const Bundle& bundle, const QByteArray& bytes,
                  const QList<QByteArray>& partContents) {
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(bundle.bytes.toHex(), bytes.toHex());
    EXPECT_EQ(bundle.hash, hex(blake3(bytes)));
    EXPECT_EQ(bundle.hashBytes(), blake3(bytes));
    // Has to stop here on a mismatch, because the loop below uses the expected count as an index
    // into the real parts.
    ASSERT_EQ(bundle.parts.size(), partContents.size());
    qint64 total = 0;
    for (qsizetype i = 0; i < partContents.size(); ++i) {
        EXPECT_EQ(bundle.parts.parts()[i].hash, hex(blake3(partContents[i]))) << "part " << i;
        EXPECT_EQ(bundle.parts.parts()[i].size, partContents[i].size()) << "part " << i;
        // Reads the part back, which shows that it still leads to the right content and not only
        // to the right hash.
        EXPECT_EQ(PartFile::readAll(bundle.parts.parts()[i]), partContents[i]) << "part " << i;
        // The parts can be reached by hash as well as by position.
        EXPECT_NE(bundle.parts.find(hex(blake3(partContents[i]))), nullptr);
        total += partContents[i].size();
    }
    EXPECT_EQ(bundle.parts.totalSize(), total);
}

// The first check is for the helper of this test, the others for the builder. With both tied to
// fixed values, they cannot agree on a wrong hash.
TEST(BundleBuilderHash, KnownValues) {
    EXPECT_EQ(hex(blake3({})), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(BundleBuilder::hashHex({}),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(BundleBuilder::hashHex("abc"),
              "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// An absolute configured directory replaces the project folder instead of being joined to it. An
// empty one counts as none, and a slash at the end of the project path is not doubled.
TEST(BundleBuilderLaunchDirectory, JoinsTheConfiguredDirectory) {
    struct Row {
        QString project;
        std::optional<QString> configured;
        QString expected;
    };
    const QList<Row> rows = {
        {"/home/u/site", std::nullopt, "/home/u/site"},
        {"/home/u/site", "public", "/home/u/site/public"},
        {"/home/u/site", "build/out", "/home/u/site/build/out"},
        {"/home/u/site/", "_site", "/home/u/site/_site"},
        {"/home/u/site", "/srv/www", "/srv/www"},
        {"/home/u/site", "", "/home/u/site"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(BundleBuilder::launchDirectory(row.project, row.configured), row.expected)
            << row.project.toStdString() << " + "
            << row.configured.value_or("<none>").toStdString();
    }
}

TEST_F(BundleBuilderTest, EmptyFolderGivesAnEmptyRoot) {
    const Bundle bundle = build();
    expectBundle(bundle, QByteArray::fromHex("a101a0"), {});
    EXPECT_EQ(bundle.hash, hex(blake3(QByteArray::fromHex("a101a0"))));
}

TEST_F(BundleBuilderTest, SingleFile) {
    write("index.html", "<h1>Hi</h1>\n");
    // Read byte by byte: A1 01 opens the root, A1 a directory of one entry, 6A a name of ten
    // bytes. After the name, A1 02 58 20 introduces the hash.
    const QByteArray expected = QByteArray::fromHex("a101a16a") + "index.html" +
                                QByteArray::fromHex("a1025820") + blake3("<h1>Hi</h1>\n");
    const Bundle bundle = build();
    expectBundle(bundle, expected, {"<h1>Hi</h1>\n"});
    EXPECT_EQ(bundle.bytes, root({{"index.html", fileNode("<h1>Hi</h1>\n")}}));
}

// Unlike a folder without files, an empty file keeps its entry and counts as a part of size zero.
TEST_F(BundleBuilderTest, EmptyFileIsAnEmptyPart) {
    write("empty", {});
    const Bundle bundle = build();
    expectBundle(
        bundle,
        QByteArray::fromHex("a101a165") + "empty" + QByteArray::fromHex("a1025820") +
            QByteArray::fromHex("af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"),
        {QByteArray()});
    EXPECT_EQ(bundle.parts.parts()[0].hash,
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// The name has ten characters but thirteen bytes in UTF-8, so its head must be 6D.
TEST_F(BundleBuilderTest, NamesAreUtf8TextStrings) {
    write(QString::fromUtf8("caf\xC3\xA9 \xE2\x9C\x93.txt"), "x");
    const Bundle bundle = build();
    expectBundle(bundle, root({{"caf\xC3\xA9 \xE2\x9C\x93.txt", fileNode("x")}}), {"x"});
}

// The expected tree is put together from the inside out, c, then b, then a, because a folder's
// node contains the finished nodes below it.
TEST_F(BundleBuilderTest, NestedFoldersInListingOrder) {
    write("a/one.txt", "one");
    write("a/b/two.txt", "two");
    write("a/b/c/three.txt", "three");
    write("top.txt", "top");
    const QByteArray c = folderNode({{"three.txt", fileNode("three")}});

    Names bNames;
    for (const QByteArray& name : listingOrder(path("a/b")))
        bNames.append({name, name == "c" ? c : fileNode("two")});
    const QByteArray b = folderNode(bNames);

    Names aNames;
    QList<QByteArray> aParts;
    // The parts of b go in at the place where b is listed, before or after "one", since the walk
    // finishes a folder before it goes on.
    for (const QByteArray& name : listingOrder(path("a"))) {
        aNames.append({name, name == "b" ? b : fileNode("one")});
        if (name == "b")
            aParts += listingOrder(path("a/b")).first() == "c" ? QList<QByteArray>{"three", "two"}
                                                               : QList<QByteArray>{"two", "three"};
        else
            aParts += "one";
    }
    const QByteArray a = folderNode(aNames);

    Names topNames;
    QList<QByteArray> parts;
    for (const QByteArray& name : listingOrder(path())) {
        topNames.append({name, name == "a" ? a : fileNode("top")});
        parts += name == "a" ? aParts : QList<QByteArray>{"top"};
    }
    expectBundle(build(), root(topNames), parts);
}

// Three files share two contents. Both entries for "same" stay in the tree with the same hash, but
// the content is listed once among the parts.
TEST_F(BundleBuilderTest, EqualContentsAreOnePart) {
    write("a/x.txt", "same");
    write("b/y.txt", "same");
    write("b/z.txt", "other");
    const Bundle bundle = build();
    EXPECT_EQ(bundle.parts.size(), 2);

    const QByteArray a = folderNode({{"x.txt", fileNode("same")}});
    Names bNames;
    QList<QByteArray> bParts;
    for (const QByteArray& name : listingOrder(path("b"))) {
        bNames.append({name, fileNode(name == "y.txt" ? "same" : "other")});
        bParts.append(name == "y.txt" ? "same" : "other");
    }
    Names topNames;
    for (const QByteArray& name : listingOrder(path()))
        topNames.append({name, name == "a" ? a : folderNode(bNames)});
    // The part map keeps each content at the place where the tree first refers to it.
    QList<QByteArray> parts;
    // If b is listed first and z.txt before y.txt, the parts are "other", "same"; if a comes
    // first, they are "same", "other".
    for (const auto& [name, node] : topNames) {
        for (const QByteArray& content : name == "a" ? QList<QByteArray>{"same"} : bParts) {
            if (!parts.contains(content))
                parts.append(content);
        }
    }
    expectBundle(bundle, root(topNames), parts);
}

// Only the exact name .git directly in the launch directory is left out, whether it is a folder or
// a file. The same name further down is published, and so are names that merely start with it.
TEST_F(BundleBuilderTest, TopLevelGitIsLeftOut) {
    struct Row {
        QString file;
        bool included;
    };
    const QList<Row> rows = {
        {".git/config", false},    {".git/objects/ab/cdef", false},
        {".git", false}, // a .git file, as in a worktree or a submodule
        {"sub/.git/config", true}, {"sub/.git", true},
        {".gitignore", true},      {".github/workflows/ci.yml", true},
        {".gitx", true},           {".hidden", true},
        {"git/file", true},
    };
    for (const Row& row : rows) {
        // A new folder for each row, since .git is a folder in some rows and a file in another.
        QTemporaryDir dir;
        writeFile(dir.filePath("keep.txt"), "keep");
        writeFile(dir.filePath(row.file), "content of " + row.file.toUtf8());
        const Bundle bundle = run(BundleBuilder::createBundle(dir.path(), std::nullopt));
        const QStringList files = filesIn(bundle);
        EXPECT_TRUE(files.contains("keep.txt")) << row.file.toStdString();
        EXPECT_EQ(files.contains(row.file), row.included) << row.file.toStdString();
        // keep.txt is the one file that is present in every row. Its content differs from the
        // other file's, so the count of parts follows the count of files.
        EXPECT_EQ(files.size(), row.included ? 2 : 1) << row.file.toStdString();
        EXPECT_EQ(bundle.parts.size(), row.included ? 2 : 1) << row.file.toStdString();
    }
}

TEST_F(BundleBuilderTest, FoldersWithoutFilesDoNotAppear) {
    write("a.txt", "a");
    makeFolder("empty");
    makeFolder("outer/inner/deepest");
    makeFolder("mixed/empty");
    write("mixed/b.txt", "b");
    Names topNames;
    QList<QByteArray> parts;
    // "empty" and "outer" are listed too but get no expected entry. "mixed" gets one for b.txt
    // alone, without its empty subfolder.
    for (const QByteArray& name : listingOrder(path())) {
        if (name == "a.txt") {
            topNames.append({name, fileNode("a")});
            parts.append("a");
        } else if (name == "mixed") {
            topNames.append({name, folderNode({{"b.txt", fileNode("b")}})});
            parts.append("b");
        }
    }
    expectBundle(build(), root(topNames), parts);
}

// The rows sit on both sides of the points where the head changes form: 23 and 24 entries, then
// 255 and 256.
TEST_F(BundleBuilderTest, MapLengthHeads) {
    struct Row {
        int files;
        QByteArray head; // of the top directory's map
    };
    const QList<Row> rows = {
        {1, QByteArray::fromHex("a1")},    {23, QByteArray::fromHex("b7")},
        {24, QByteArray::fromHex("b818")}, {255, QByteArray::fromHex("b8ff")},
        {256, QByteArray::fromHex("bf")},  {300, QByteArray::fromHex("bf")},
    };
    for (const Row& row : rows) {
        QTemporaryDir dir;
        for (int i = 0; i < row.files; ++i)
            writeFile(dir.filePath(QStringLiteral("f%1.txt").arg(i)), QByteArray::number(i));
        const Bundle bundle = run(BundleBuilder::createBundle(dir.path(), std::nullopt));
        SCOPED_TRACE(row.files);
        // A1 01 is the root, so the head of the top directory starts at the third byte.
        EXPECT_EQ(bundle.bytes.mid(0, 2).toHex(), "a101");
        EXPECT_EQ(bundle.bytes.mid(2, row.head.size()).toHex(), row.head.toHex());
        EXPECT_EQ(bundle.bytes.endsWith('\xFF'), row.files >= 256);

        Names names;
        QList<QByteArray> parts;
        for (const QByteArray& name : listingOrder(dir.path())) {
            // Cuts the number out of the name: "f12.txt" has seven bytes, and taking two from
            // position 1 leaves "12", the content of that file. The numbers differ, so no two
            // files share a part.
            const QByteArray content = name.mid(1, name.size() - 5);
            names.append({name, fileNode(content)});
            parts.append(content);
        }
        expectBundle(bundle, root(names), parts);
    }
}

// The configured folder becomes the root of the bundle: its own name does not appear, and neither
// does package.json beside it. The relative and the absolute form must give the same bytes.
TEST_F(BundleBuilderTest, ConfiguredDirectoryIsWalked) {
    write("package.json", "{}");
    write("public/index.html", "home");
    const QByteArray expected = root({{"index.html", fileNode("home")}});
    expectBundle(build("public"), expected, {"home"});
    expectBundle(build(path("public")), expected, {"home"});

    // Without a configured directory the whole project folder is published.
    EXPECT_EQ(filesIn(build()).size(), 2);
    EXPECT_TRUE(filesIn(build()).contains("package.json"));
}

// The message shows the value as the user configured it, not the joined path. A file under that
// name is refused in the same way as a name that is not there.
TEST_F(BundleBuilderTest, MissingConfiguredDirectoryQuotesTheConfiguredValue) {
    write("package.json", "{}");
    write("not-a-folder", "x");
    for (const QString& configured :
         {QStringLiteral("_site"), QStringLiteral("build/out"), QStringLiteral("/nonexistent/vok"),
          QStringLiteral("not-a-folder")}) {
        try {
            build(configured);
            ADD_FAILURE() << "no error for " << configured.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.displayText(),
                      "Exception: Configured launch directory \"" + configured +
                          "\" does not exist. Please build your project or update vok.directory "
                          "in package.json.");
        }
    }
}

// When the project folder itself is missing there is no configured value to quote, so the error is
// that of the failed listing, with the path and the system's reason.
TEST_F(BundleBuilderTest, UnlistableProjectFolderIsAFileSystemError) {
    const QString missing = path("gone");
    try {
        run(BundleBuilder::createBundle(missing, std::nullopt));
        ADD_FAILURE() << "no error";
    } catch (const FileSystemException& e) {
        EXPECT_EQ(e.message(), "Directory listing failed");
        EXPECT_EQ(e.path(), missing);
        EXPECT_TRUE(e.displayText().contains("No such file or directory"))
            << e.displayText().toStdString();
    }
}

// A link to a file counts as that file and a link to a folder as that folder, both under the name
// of the link. A link that leads nowhere leaves no entry and no error.
TEST_F(BundleBuilderTest, SymbolicLinksAreFollowed) {
    QTemporaryDir outside;
    writeFile(outside.filePath("shared/page.html"), "page");
    writeFile(outside.filePath("note.txt"), "note");
    makeFolder("site");
    link(outside.filePath("note.txt"), "site/linked.txt");
    link(outside.filePath("shared"), "site/one");
    link(outside.filePath("shared"), "site/two"); // the same folder twice is no loop
    link(outside.filePath("nothing-here"), "site/broken");

    Names names;
    for (const QByteArray& name : listingOrder(path("site"))) {
        if (name == "linked.txt")
            names.append({name, fileNode("note")});
        else if (name == "one" || name == "two")
            names.append({name, folderNode({{"page.html", fileNode("page")}})});
    }
    // Guards the expectation: if the listing left out one of the working links, the expected tree
    // would shrink with it and the comparison below could prove little.
    ASSERT_EQ(names.size(), 3);
    QList<QByteArray> parts;
    // "one" and "two" lead to the same page, so three entries need only two parts.
    for (const auto& [name, node] : names) {
        const QByteArray content = name == "linked.txt" ? "note" : "page";
        if (!parts.contains(content))
            parts.append(content);
    }
    expectBundle(build("site"), root(names), parts);

    // A launch directory that is itself a link is walked as well.
    link(outside.filePath("shared"), "published");
    expectBundle(build("published"), root({{"page.html", fileNode("page")}}), {"page"});
}

// A folder that is met again while the walk is still inside it is passed over without an error.
// Otherwise to-top, self and parent would lead the walk round for ever.
TEST_F(BundleBuilderTest, LinkLoopsArePassedOver) {
    write("site/a/file.txt", "file");
    link(path("site"), "site/a/to-top");
    link(".", "site/a/self");
    link("..", "site/a/parent");
    // The project folder is above the launch directory and is not being walked yet, so outside.txt
    // is found through this link. The site folder inside it is being walked already and is left
    // out there.
    link(path(), "site/to-project"); // leads back into the launch directory from above
    write("outside.txt", "outside");
    link("loop-b", "site/loop-a"); // links that point at each other resolve to nothing
    link("loop-a", "site/loop-b");

    const QStringList files = filesIn(build("site"));
    QStringList sorted = files;
    // Sorted because the order of listing differs between file systems, and only the set of files
    // matters here.
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{"a/file.txt", "to-project/outside.txt"}));
}

// Files and folders whose names are not UTF-8. QTemporaryDir cannot remove them (Qt decodes the
// names it lists), so they are removed here, deepest first.
class RawNames {
public:
    // Runs when the body of the test ends, also after an early return or an exception, and so
    // before the fixture deletes its temporary folder.
    ~RawNames() {
        for (auto it = m_made.crbegin(); it != m_made.crend(); ++it) {
            // unlink refuses a folder, and rmdir then removes it. That works only because what was
            // created later, inside the folder, is already gone.
            if (::unlink(it->constData()) != 0)
                ::rmdir(it->constData());
        }
    }
    void file(const QByteArray& path) {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        // On failure the function returns before the path is noted, so the destructor touches
        // nothing that was not created here.
        ASSERT_GE(fd, 0) << path.toStdString();
        ::close(fd);
        m_made.append(path);
    }
    // A folder has to be made before the files in it; the destructor relies on this order when it
    // goes backwards.
    void folder(const QByteArray& path) {
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.toStdString();
        m_made.append(path);
    }

private:
    QList<QByteArray> m_made;
};

TEST_F(BundleBuilderTest, NonUtf8FileNameIsAnErrorThatNamesTheFile) {
    write("ok.txt", "ok");
    makeFolder("sub");
    RawNames raw;
    // E9 would need continuation bytes after it, and FF does not occur in UTF-8 at all. The path
    // is built from bytes, since a QString could not carry this name unchanged.
    raw.file(QFile::encodeName(path("sub")) + "/caf\xE9-\xFF.html");
    try {
        build();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        // Bytes that cannot be decoded are written as \xE9 and \xFF in the message, and the rest
        // of the path stays readable.
        EXPECT_EQ(e.message(), "The name of \"" + path("sub") +
                                   "/caf\\xE9-\\xFF.html\" is not valid UTF-8. Rename the file "
                                   "or folder to publish it.");
    }
}

TEST_F(BundleBuilderTest, NonUtf8FolderNameIsAnErrorThatNamesTheFile) {
    RawNames raw;
    // C3 opens a sequence of two bytes, but 28 is an ordinary "(" and cannot continue it. The
    // message therefore escapes C3 alone.
    raw.folder(QFile::encodeName(path()) + "/\xC3\x28");
    raw.file(QFile::encodeName(path()) + "/\xC3\x28/page.html");
    try {
        build();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        // The error names the file inside the folder, although the bad bytes are in the folder's
        // name.
        EXPECT_EQ(e.message(), "The name of \"" + path() +
                                   "/\\xC3(/page.html\" is not valid UTF-8. Rename the file or "
                                   "folder to publish it.");
    }
}

TEST_F(BundleBuilderTest, NonUtf8NamesOutsideTheBundleAreNoError) {
    write("ok.txt", "ok");
    makeFolder(".git");
    makeFolder("empty");
    const QByteArray top = QFile::encodeName(path());
    RawNames raw;
    raw.file(top + "/.git/\xC3\x28");       // inside the top-level .git, which is left out
    raw.folder(top + "/empty/\xE9-folder"); // folders without files do not appear
    raw.folder(top + "/\xFE");
    // A bad name counts only on the path of a file that is published, so the bundle is the one for
    // ok.txt alone.
    expectBundle(build(), root({{"ok.txt", fileNode("ok")}}), {"ok"});
}

TEST_F(BundleBuilderTest, PipesAndOtherSpecialFilesArePassedOver) {
    write("page.html", "page");
    // Opening a pipe for reading normally waits for a writer, so a builder that tried to hash this
    // one could hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0644), 0);
    expectBundle(build(), root({{"page.html", fileNode("page")}}), {"page"});
}

TEST_F(BundleBuilderTest, LargeFilesAreReadWhole) {
    // Three mebibytes and seven bytes, so that reading in blocks of a power of two ends with a
    // partial block.
    QByteArray big(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    // Without the i / 977 term the bytes would repeat every 256, and two blocks read in the wrong
    // order could go unnoticed.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    write("big.bin", big);
    expectBundle(build(), root({{"big.bin", fileNode(big)}}), {big});
}

TEST_F(BundleBuilderTest, SameResultWhateverTheNumberOfThreads) {
    // Spreads 200 files over 35 nested folders. The sizes are multiples of 37 from 0 to 7363 and
    // all differ, so no two files share a part.
    for (int i = 0; i < 200; ++i) {
        write(QStringLiteral("d%1/e%2/f%3.txt").arg(i % 7).arg(i % 5).arg(i),
              QByteArray(i * 37, static_cast<char>('a' + i % 3)));
    }
    // One thread gives the reference. With more of them files may finish in another order, which
    // must not show in the bytes or in the order of the parts.
    const Bundle reference = BundleBuilder::createBundleBlocking(path(), std::nullopt, 1);
    EXPECT_EQ(filesIn(reference).size(), 200);
    for (int threads : {2, 3, 8}) {
        const Bundle other = BundleBuilder::createBundleBlocking(path(), std::nullopt, threads);
        EXPECT_EQ(other.bytes, reference.bytes) << threads;
        EXPECT_EQ(other.hash, reference.hash) << threads;
        ASSERT_EQ(other.parts.size(), reference.parts.size()) << threads;
        for (qsizetype i = 0; i < other.parts.size(); ++i)
            EXPECT_EQ(other.parts.parts()[i].hash, reference.parts.parts()[i].hash);
    }
    // Built again, as a launch does, the unchanged folder gives the same bundle.
    const Bundle again = build();
    EXPECT_EQ(again.bytes, reference.bytes);
    EXPECT_EQ(again.hash, reference.hash);
}

// A record of hashes whose entries are as old as offset from now.
FileHashCache::Identity identityAged(qint64 offsetNs, quint64 inode) {
    // Read from the system clock, on the same scale as the times of files, in nanoseconds.
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The fields are size, modification time, change time, inode and device. Both times get the
    // same age, and the size of 100 and device 7 are arbitrary.
    return {100, now - offsetNs, now - offsetNs, inode, 7};
}

// Goes through a save and a load, because the age of an entry is judged against the time at which
// the record was made.
TEST(FileHashCacheTest, AnEntryCountsOnlyForTheSameVersionChangedWellBeforeTheRecord) {
    QTemporaryDir folder;
    const FileHashCache::Digest digest{1, 2, 3};
    // Ten seconds is well beyond the limit of two, while the one second of the next entry is
    // within it.
    const FileHashCache::Identity settled = identityAged(10'000'000'000, 1);
    const FileHashCache::Identity recent = identityAged(1'000'000'000, 2);
    FileHashCache cache;
    cache.remember("settled.html", settled, digest);
    cache.remember("recent.html", recent, digest);
    cache.save(folder.path(), "/site/public");

    const FileHashCache loaded = FileHashCache::load(folder.path(), "/site/public");
    // The recent entry is stored and counted as well. It is find that declines to answer for it.
    EXPECT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded.find("settled.html", settled), digest);
    // Changed within the two seconds before the record: a write that did not move the times
    // could have followed.
    EXPECT_EQ(loaded.find("recent.html", recent), std::nullopt);
    // Each row differs from the settled identity in one field only, so a field left out of the
    // comparison would fail the row that bears its name.
    const struct {
        const char* name;
        FileHashCache::Identity identity;
    } others[] = {
        {"size", {101, settled.modifiedNs, settled.changedNs, 1, 7}},
        {"modified", {100, settled.modifiedNs + 1, settled.changedNs, 1, 7}},
        {"changed", {100, settled.modifiedNs, settled.changedNs + 1, 1, 7}},
        {"inode", {100, settled.modifiedNs, settled.changedNs, 9, 7}},
        {"device", {100, settled.modifiedNs, settled.changedNs, 1, 8}},
    };
    for (const auto& other : others)
        EXPECT_EQ(loaded.find("settled.html", other.identity), std::nullopt) << other.name;
    // The name is part of the key: an identity that fits does not help under another path.
    EXPECT_EQ(loaded.find("other.html", settled), std::nullopt);
    // Another folder's record is not this one's.
    EXPECT_EQ(FileHashCache::load(folder.path(), "/site/other").size(), 0);
}

// Damage in one place discards the whole record, not just one entry. The loss is only time, since
// the files are then read again.
TEST(FileHashCacheTest, ADamagedRecordIsIgnored) {
    QTemporaryDir folder;
    FileHashCache cache;
    cache.remember("a.html", identityAged(10'000'000'000, 1), {1});
    cache.save(folder.path(), "/site");
    const QString record = FileHashCache::recordPath(folder.path(), "/site");
    const QByteArray saved = test::readFile(record);
    // The first and last bytes and two in between, so that no end of the record escapes the check.
    for (const qsizetype at : {qsizetype(0), qsizetype(20), saved.size() / 2, saved.size() - 1}) {
        QByteArray damaged = saved;
        // Flips a single bit, so the length stays right and only the content can give the damage
        // away.
        damaged[at] = char(damaged[at] ^ 0x40);
        writeFile(record, damaged);
        EXPECT_EQ(FileHashCache::load(folder.path(), "/site").size(), 0) << at;
    }
    // One byte short, twelve bytes, and an empty file: loading must cope with a record that stops
    // early, even before its first entry.
    for (const QByteArray& cut : {saved.left(saved.size() - 1), saved.left(12), QByteArray()}) {
        writeFile(record, cut);
        EXPECT_EQ(FileHashCache::load(folder.path(), "/site").size(), 0) << cut.size();
    }
}

TEST_F(BundleBuilderTest, OnlyFilesThatChangedAreReadAgain) {
    QTemporaryDir cache;
    for (int i = 0; i < 20; ++i)
        write(QStringLiteral("pages/page-%1.html").arg(i), "page " + QByteArray::number(i));
    // Files changed within two seconds of the record are read again next time.
    QTest::qWait(2100);
    // Uses the folder for the record of hashes, unlike build(), which therefore serves as the
    // comparison without a record.
    const auto buildCached = [&] {
        return run(BundleBuilder::createBundle(path(), std::nullopt, cache.path()));
    };
    const Bundle first = buildCached();
    // hashedFiles counts the files that had to be read and hashed in this build, fileCount those
    // in the bundle. On the first run there is no record, so both are 20.
    EXPECT_EQ(first.hashedFiles, 20);
    EXPECT_EQ(first.fileCount, 20);
    const Bundle again = buildCached();
    EXPECT_EQ(again.hashedFiles, 0);
    EXPECT_EQ(again.bytes, first.bytes);
    // The parts are complete although no file was read, because their hashes come from the record.
    EXPECT_EQ(again.parts.parts().size(), 20);
    EXPECT_EQ(again.fileBytes, first.fileBytes);

    // Other content of the same length, the modification time put back: the change time tells.
    const QString changed = path(QStringLiteral("pages/page-3.html"));
    // The times are taken before the write, to be put back after it.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(changed).constData(), &before), 0);
    // "PAGE 3" has six bytes like "page 3", so the size gives no hint of the change.
    write(QStringLiteral("pages/page-3.html"), "PAGE 3");
    // utimensat expects the access time first and the modification time second. It cannot set the
    // change time, which the system moves forward by itself.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(changed).constData(), times, 0), 0);
    const Bundle edited = buildCached();
    EXPECT_EQ(edited.hashedFiles, 1);
    // A build without the record reads everything, so equal bytes show that the other 19 hashes
    // were rightly reused.
    EXPECT_EQ(edited.bytes, build().bytes);
    EXPECT_NE(edited.bytes, first.bytes);

    // A damaged record is read as none: everything is read again, and the bundle is right.
    const QString record = FileHashCache::recordPath(cache.path(), QFile::encodeName(path()));
    // The record is found by the cache folder and the encoded path of the published folder
    // together. Forty bytes of it are left.
    writeFile(record, test::readFile(record).left(40));
    const Bundle rebuilt = buildCached();
    EXPECT_EQ(rebuilt.hashedFiles, 20);
    EXPECT_EQ(rebuilt.bytes, edited.bytes);
}

} // namespace
} // namespace vok
