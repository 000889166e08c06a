// The service's discovery document, the first answer of every launch.

#include "fuzz_support.h"
#include "protocol/discovery_document.h"

using namespace vok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = fuzz::bytesOf(data, size).toByteArray();
    DiscoveryResult result;
    if (!fuzz::raisesOnlyAppErrors([&] { result = parseDiscoveryDocument(text); }))
        return 0;
    VOK_FUZZ_CHECK(result.protocols.contains(QStringLiteral("trenno/0")),
                   "a document without the protocol was accepted");
    VOK_FUZZ_CHECK(!result.baseUrl.isEmpty(), "a document without a URL was accepted");
    // A document that is accepted stays accepted with white space after it.
    VOK_FUZZ_CHECK(parseDiscoveryDocument(text + " \n").baseUrl == result.baseUrl,
                   "trailing white space changed the answer");
    return 0;
}
