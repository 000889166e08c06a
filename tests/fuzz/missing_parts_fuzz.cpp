// The body of a missing-parts call as vok-host reads it while it streams in, from any client:
// the bytes are taken as the CBOR inside the gzip framing and fed in pieces of a size the first
// byte chooses, so that both the reader's state across pieces and its checks get fuzzed.

#include <QList>

#include "fuzz_support.h"
#include "host/protocol/missing_parts_reader.h"
#include "protocol/gzip.h"

using namespace vok;
using host::MissingPartsReader;
using host::MissingPartsSink;

namespace {

// Checks that every part is handed over whole, as announced, between the domain and the key.
struct Checker : MissingPartsSink {
    bool sawDomain = false;
    bool sawKey = false;
    bool inPart = false;
    quint64 announced = 0;
    quint64 received = 0;

    void domain(const QString&) override {
        VOK_FUZZ_CHECK(!sawDomain, "the domain came twice");
        sawDomain = true;
    }
    void partBegin(quint64 size) override {
        VOK_FUZZ_CHECK(sawDomain && !sawKey && !inPart, "a part began out of place");
        inPart = true;
        announced = size;
        received = 0;
    }
    void partBytes(QByteArrayView bytes) override {
        VOK_FUZZ_CHECK(inPart, "bytes outside a part");
        received += quint64(bytes.size());
        VOK_FUZZ_CHECK(received <= announced, "more bytes than the part announced");
    }
    void partEnd() override {
        VOK_FUZZ_CHECK(inPart && received == announced, "a part ended short");
        inPart = false;
    }
    void apiKey(const QString&) override {
        VOK_FUZZ_CHECK(sawDomain && !inPart && !sawKey, "the key came out of place");
        sawKey = true;
    }
    void teamId(const QString&) override { VOK_FUZZ_CHECK(sawKey, "the team came before the key"); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray body = gzipCompress(fuzz::bytesOf(data + 1, size - 1));
    Checker checker;
    bool finished = false;
    fuzz::raisesOnlyAppErrors([&] {
        MissingPartsReader reader(checker, {1 << 20, 1000});
        for (qsizetype at = 0; at < body.size(); at += piece)
            reader.feed(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at)));
        reader.finish();
        finished = true;
    });
    if (finished)
        VOK_FUZZ_CHECK(checker.sawKey && !checker.inPart, "a body without a key was accepted");
    return 0;
}
