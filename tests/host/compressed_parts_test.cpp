/*
 * Runs CompressedParts over a real FilePartStore in a temporary folder and judges the brotli and
 * gzip forms it leaves on disk by decoding them with the libraries directly. The fixture turns
 * file contents into parts and remembers which part each file became, from which the paths of the
 * forms follow. A new CompressedParts over the same store stands for a restart. Forms are made and
 * checked after the call that asks for them, so the tests wait for an empty backlog before they
 * rely on sizes or files.
 */
#include <sys/stat.h>

#include <random>

#include <QCborMap>
#include <QFile>
#include <QTemporaryDir>

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "host/protocol/bundle_tree.h"
#include "host/sites/compressed_parts.h"
#include "host/sites/part_compressor.h"
#include "host/sites/site_index.h"
#include "host/storage/file_part_store.h"
#include "protocol/cbor_writer.h"
#include "support/test_environment.h"
#include "support/wait.h"

namespace vok::host {
namespace {

QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a form decodes to, by the libraries themselves; empty when it does not decode.
QByteArray decoded(const QByteArray& form, PartForm kind, qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    if (kind == PartForm::brotli) {
        // Holds the room in the buffer going in and the bytes written coming out, so content
        // shorter than expected shows as a smaller number and longer content fails for want of
        // room.
        std::size_t made = std::size_t(size);
        const bool ok =
            BrotliDecoderDecompress(std::size_t(form.size()),
                                    reinterpret_cast<const std::uint8_t*>(form.constData()), &made,
                                    reinterpret_cast<std::uint8_t*>(out.data())) ==
            BROTLI_DECODER_RESULT_SUCCESS;
        return ok && made == std::size_t(size) ? out : QByteArray();
    }
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so a bare zlib
    // stream does not pass as a gzip form.
    inflateInit2(&stream, 16 + MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(form.constData()));
    stream.avail_in = uInt(form.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    // The stream's end together with a full buffer means exactly size bytes came out.
    return result == Z_STREAM_END && stream.avail_out == 0 ? out : QByteArray();
}

// Tells a kept file from one written again: a file renamed into place brings another inode, and a
// rewrite in place moves the modification time.
struct FileIdentity {
    ino_t inode = 0;
    qint64 modified = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    // Nanoseconds since the epoch in one number: 2 s and 5 ns give 2000000005. The cast comes
    // first so that the product is computed in 64 bits.
    return {status.st_ino, qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

class CompressedPartsTest : public ::testing::Test {
protected:
    // A site whose files hold these contents, their parts in the store.
    SiteIndex site(const QList<std::pair<QString, QByteArray>>& files) {
        const auto batch = m_parts.batch();
        QCborMap top;
        for (const auto& [path, content] : files) {
            batch->begin();
            batch->append(content);
            const QString part = batch->end();
            m_partOf.insert(path, part);
            // Under key 2 the tree holds the part's hash as raw bytes, half as many as the name
            // has hex digits.
            top.insert(path, QCborMap{{2, QByteArray::fromHex(part.toLatin1())}});
        }
        // Committed before the index is handed out, so that the parts it names are already in the
        // store.
        batch->commit();
        return SiteIndex(1, BundleTree::read(CborWriter::encode(QCborMap{{1, top}})));
    }
    // The file must have gone through site() first, which records its part.
    QString formPath(const QString& file, PartForm form) const {
        return m_parts.pathOf(m_partOf.value(file)) +
               (form == PartForm::brotli ? QStringLiteral(".br") : QStringLiteral(".gz"));
    }
    // The sizes of the file's forms once its part's turn has come.
    CompressedParts::Sizes readySizes(CompressedParts& compressed, const QString& file) {
        const QString part = m_partOf.value(file);
        // This call is what gets the part its turn after a restart; its own answer comes too early
        // to use, so the sizes are asked for again once the backlog is empty.
        compressed.sizes(part);
        EXPECT_TRUE(test::waitUntil([&] { return compressed.backlog() == 0; }, 20000));
        return compressed.sizes(part);
    }

    // Declared before the store, which takes its path, and so also removed after the store is
    // gone.
    QTemporaryDir m_root;
    FilePartStore m_parts{m_root.path()};
    QHash<QString, QString> m_partOf;
};

const QByteArray kPage = [] {
    QByteArray page;
    // The size is tested before each line is added, so the page ends just past the bound: 502
    // lines of 39 or 40 bytes, 20020 in all. Such repetition compresses far below a fifth, 4004
    // bytes.
    for (int i = 0; page.size() < 20000; ++i)
        page += "<p class=\"note\">Note " + QByteArray::number(i % 97) + " of the page</p>\n";
    return page;
}();

QByteArray randomText(qsizetype size) {
    // A fixed seed gives the same bytes on every run, and bytes this random leave a compressor
    // nothing to gain.
    std::mt19937 random(7);
    QByteArray text(size, Qt::Uninitialized);
    for (char& c : text)
        c = char(random());
    return text;
}

// Text was sent as it is. Now a text part's forms are made once, at the release, kept beside
// it, decode to it, and after a restart are checked, not made again; a form that would not be
// a tenth smaller is marked as not worth it; small parts and binary files get none.
TEST_F(CompressedPartsTest, FormsAreMadeOnceAtTheReleaseAndCheckedAfterARestart) {
    // The picture holds the compressible page, so only its name can rule it out; the added "png"
    // gives it a part of its own, as otherwise the page's forms would be found beside it.
    const SiteIndex index = site({{"page.html", kPage},
                                  {"noise.txt", randomText(5000)},
                                  {"tiny.css", "a{color:red}"},
                                  {"photo.png", kPage + "png"}});
    FileIdentity made[2];
    CompressedParts::Sizes sizes;
    {
        CompressedParts compressed(m_parts);
        compressed.prepare(index);
        ASSERT_TRUE(test::waitUntil([&] { return compressed.backlog() == 0; }, 20000));
        sizes = compressed.sizes(m_partOf.value("page.html"));
        for (const PartForm form : {PartForm::brotli, PartForm::gzip}) {
            const QByteArray kept = fileContent(formPath("page.html", form));
            EXPECT_EQ(kept.size(), sizes.of(form));
            EXPECT_LT(kept.size(), kPage.size() / 5);
            EXPECT_EQ(decoded(kept, form, kPage.size()), kPage);
            made[form == PartForm::brotli ? 0 : 1] = identityOf(formPath("page.html", form));
            EXPECT_TRUE(QFile::exists(formPath("noise.txt", form)));
            // An empty file is the mark for a form not worth keeping; its size is reported as -1,
            // not 0.
            EXPECT_TRUE(fileContent(formPath("noise.txt", form)).isEmpty());
            EXPECT_FALSE(QFile::exists(formPath("tiny.css", form)));
            EXPECT_FALSE(QFile::exists(formPath("photo.png", form)));
        }
        EXPECT_LT(sizes.brotli, sizes.gzip);
        const CompressedParts::Sizes noise = compressed.sizes(m_partOf.value("noise.txt"));
        EXPECT_EQ(noise.brotli, -1);
        EXPECT_EQ(noise.gzip, -1);
    }
    CompressedParts restarted(m_parts);
    const CompressedParts::Sizes first = restarted.sizes(m_partOf.value("page.html"));
    EXPECT_EQ(first.brotli, -1) << "sent before it was checked";
    const CompressedParts::Sizes checked = readySizes(restarted, "page.html");
    EXPECT_EQ(checked.brotli, sizes.brotli);
    EXPECT_EQ(checked.gzip, sizes.gzip);
    // Same inode and same time: the check read the forms and left them in place.
    EXPECT_EQ(identityOf(formPath("page.html", PartForm::brotli)), made[0]);
    EXPECT_EQ(identityOf(formPath("page.html", PartForm::gzip)), made[1]);
}

// Forms are not synced, so a crash may leave one torn, and a form may be damaged or copied
// under the wrong name: one that does not decode to exactly its part is never sent, and is
// made again.
TEST_F(CompressedPartsTest, AFormThatDoesNotDecodeToItsPartIsMadeAgain) {
    // Begins with the whole page and runs 8 bytes longer, so its forms are valid streams and only
    // a comparison with the exact part tells them apart.
    const QByteArray other = kPage + "and more";
    const SiteIndex index = site({{"page.html", kPage}, {"other.html", other}});
    CompressedParts::Sizes good;
    QByteArray otherForms[2];
    {
        CompressedParts compressed(m_parts);
        compressed.prepare(index);
        ASSERT_TRUE(test::waitUntil([&] { return compressed.backlog() == 0; }, 20000));
        good = compressed.sizes(m_partOf.value("page.html"));
        otherForms[0] = fileContent(formPath("other.html", PartForm::brotli));
        otherForms[1] = fileContent(formPath("other.html", PartForm::gzip));
    }
    for (const PartForm form : {PartForm::brotli, PartForm::gzip}) {
        const QByteArray whole = fileContent(formPath("page.html", form));
        const QByteArray otherForm = otherForms[form == PartForm::brotli ? 0 : 1];
        const struct {
            const char* what;
            QByteArray content;
        } cases[] = {
            {"torn", whole.left(whole.size() / 2)},
            {"another part's form", otherForm},
            {"a byte changed", whole.left(40) + char(whole[40] ^ 1) + whole.mid(41)},
            {"followed by more", whole + "more"},
            {"as large as its part", QByteArray(kPage.size(), 'x')},
        };
        for (const auto& c : cases) {
            test::writeFile(formPath("page.html", form), c.content);
            // A new object for each case, since it must not have checked this form before the
            // damage was written.
            CompressedParts compressed(m_parts);
            const CompressedParts::Sizes sizes = readySizes(compressed, "page.html");
            // The size also shows up the four bytes of "more", had they been left after a good
            // stream.
            EXPECT_EQ(sizes.of(form), good.of(form)) << c.what;
            EXPECT_EQ(decoded(fileContent(formPath("page.html", form)), form, kPage.size()), kPage)
                << c.what;
        }
    }
}

} // namespace
} // namespace vok::host
