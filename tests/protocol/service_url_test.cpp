#include <gtest/gtest.h>

#include "protocol/service_url.h"
#include "support/qt_printers.h"

namespace vok {
namespace {

TEST(ServiceUrlTest, BareHostsGetHttpsAndUrlsStayAsWritten) {
    const struct {
        const char* service;
        const char* expected;
    } rows[] = {
        {"vok.example", "https://vok.example"},
        {"vok.example:8443", "https://vok.example:8443"},
        {"127.0.0.1", "https://127.0.0.1"},
        {"https://vok.example", "https://vok.example"},
        {"http://vok.example", "http://vok.example"},
        {"https://vok.example/", "https://vok.example/"},
        {"vok.example/", "https://vok.example/"},
        {"Vok.Example", "https://Vok.Example"},
        // Only the lower-case schemes are recognised; nothing is folded.
        {"HTTPS://vok.example", "https://HTTPS://vok.example"},
        {"", "https://"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(normalizeServiceUrl(QString::fromUtf8(row.service)),
                  QString::fromUtf8(row.expected))
            << row.service;
}

} // namespace
} // namespace vok
