#pragma once

#include <QByteArray>
#include <QString>

#include "support/http_test_server.h"

namespace vok::test {

// The path of the Bun release on the download host, and the archive's file name for this
// machine.
QString bunReleasePath();
QString bunArchiveName();

// Serves an archive as the Bun release of this machine, with its SHASUMS256.txt.
void serveBunRelease(HttpTestServer& server, const QByteArray& archive);

// The real Bun 1.3.2 executable fetched by scripts/fetch-test-assets, or an empty text.
QString realBunExecutable();

} // namespace vok::test
