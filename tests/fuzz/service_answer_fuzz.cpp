// A publication service's answers: the gzip layer, the CBOR map, and every endpoint's decoding
// (suggest, bundle, finalize, chunk messages, team list).

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

#include "fuzz_support.h"
#include "protocol/endpoint_responses.h"
#include "protocol/gzip.h"
#include "protocol/response_decoder.h"
#include "protocol/response_messages.h"
#include "protocol/team_list.h"

using namespace vok;

namespace {

constexpr qsizetype kFuzzCap = 1 << 20;

void checkEndpoints(const QCborMap& map) {
    const ApiResponse response{map, 200};
    fuzz::raisesOnlyAppErrors([&] {
        const SuggestResponse suggest = SuggestResponse::from(response);
        for (const QString& hash : suggest.missingHashes)
            VOK_FUZZ_CHECK(hash.size() % 2 == 0, "a hash that is not whole bytes");
    });
    fuzz::raisesOnlyAppErrors([&] { UploadResponse::from(response); });
    fuzz::raisesOnlyAppErrors([&] { FinalizeResponse::from(response); });
    const ResponseMessages messages = parseResponseMessages(map);
    for (const QStringList* list : {&messages.errors, &messages.warnings, &messages.info})
        for (const QString& line : *list)
            VOK_FUZZ_CHECK(!line.isEmpty(), "an empty message line");
    logResponseMessages(messages, [](const QString&) {});
    fuzz::raisesOnlyAppErrors([&] {
        const TeamListResponse teams =
            parseTeamListResponse(map, QStringLiteral("https://admin.example"));
        for (const Team& team : teams.teams)
            VOK_FUZZ_CHECK(!team.id.isEmpty(), "a team without an ID");
        VOK_FUZZ_CHECK(!teams.adminUrl.isNull(), "no administration page");
    });
}

void checkCbor(QByteArrayView cbor) {
    QCborMap map;
    const bool decoded = fuzz::raisesOnlyAppErrors([&] { map = decodeCborMap(cbor); });
    if (!decoded)
        return;
    // Exactly one item: any byte after it is refused.
    QByteArray longer = cbor.toByteArray();
    longer.append('\0');
    VOK_FUZZ_CHECK(!fuzz::raisesOnlyAppErrors([&] { decodeCborMap(longer); }),
                   "a map with a trailing byte was accepted");
    checkEndpoints(map);
}

void checkGzip(QByteArrayView body) {
    QByteArray content;
    const bool decoded =
        fuzz::raisesOnlyAppErrors([&] { content = gzipDecompress(body, kFuzzCap); });
    if (!decoded)
        return;
    VOK_FUZZ_CHECK(content.size() <= kFuzzCap, "more than the cap unpacked");
    VOK_FUZZ_CHECK(gzipDecompress(gzipCompress(content)) == content, "gzip round trip differs");
    QByteArray longer = body.toByteArray();
    longer.append('x');
    VOK_FUZZ_CHECK(!fuzz::raisesOnlyAppErrors([&] { gzipDecompress(longer, kFuzzCap); }),
                   "a stray byte after the last member was accepted");
    checkCbor(content);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input = fuzz::bytesOf(data, size);
    // The input is tried as a whole answer (gzip) and as the CBOR inside one, so that the
    // decoders beyond gzip are reached without the fuzzer having to learn deflate.
    checkGzip(input);
    checkCbor(input);
    fuzz::raisesOnlyAppErrors([&] { checkEndpoints(decodeResponseBody(gzipCompress(input))); });
    return 0;
}
