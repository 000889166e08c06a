/*
 * Checks how LogLinks::split cuts a log line into plain and link segments. Each case holds a line
 * and the segments expected from it in order; joined together, these give the line back unchanged,
 * so no character may be lost or altered. The printers serve only the failure messages and test
 * listings.
 */
#include <ostream>

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include "util/log_links.h"

namespace vok {

// GoogleTest finds this overload by argument-dependent lookup, which does not look into the
// unnamed namespace below, so it stays outside. The quotes make leading and trailing spaces
// visible in a failure.
void PrintTo(const LogSegment& segment, std::ostream* os) {
    *os << (segment.isLink ? "link \"" : "text \"") << segment.text.toStdString() << '"';
}

namespace {

LogSegment text(const char* value) {
    return {QString::fromUtf8(value), false};
}

LogSegment link(const char* value) {
    return {QString::fromUtf8(value), true};
}

// One line with its expected split. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct LinkCase {
    const char* name;
    const char* line;
    // Empty for an empty line: it gives no segment at all, not one with empty text.
    QList<LogSegment> segments;
};

// The case's name in test listings.
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class LogLinksCases : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LogLinksCases, SplitsTheLineIntoTextAndAddresses) {
    EXPECT_EQ(LogLinks::split(QString::fromUtf8(GetParam().line)), GetParam().segments);
}

// A scheme counts in any letter case, but only http and https, and only with something other than
// white space right after the slashes.
INSTANTIATE_TEST_SUITE_P(
    LogLinks, LogLinksCases,
    ::testing::Values(
        LinkCase{"twoLinksInOneLine",
                 "Live at https://blog.example.com/ and http://127.0.0.1:8443/admin now",
                 {text("Live at "), link("https://blog.example.com/"), text(" and "),
                  link("http://127.0.0.1:8443/admin"), text(" now")}},
        LinkCase{"capitalScheme",
                 "see HTTPS://Docs.Example.com/Path",
                 {text("see "), link("HTTPS://Docs.Example.com/Path")}},
        LinkCase{"mixedCaseScheme", "Http://x.example", {link("Http://x.example")}},
        LinkCase{"textAfterTheLastLink",
                 "https://a.example\tthen text",
                 {link("https://a.example"), text("\tthen text")}},
        // Everything up to the next white space belongs to the address, punctuation included.
        LinkCase{"punctuationUpToWhiteSpace",
                 "(see https://a.example/x). Done",
                 {text("(see "), link("https://a.example/x)."), text(" Done")}},
        LinkCase{"adjacentAddresses",
                 "http://a.example,https://b.example",
                 {link("http://a.example,https://b.example")}},
        LinkCase{"noLink", "Uploaded 3 parts (12.0 KB)", {text("Uploaded 3 parts (12.0 KB)")}},
        LinkCase{"otherSchemes",
                 "ftp://a.example mailto:x@a.example",
                 {text("ftp://a.example mailto:x@a.example")}},
        LinkCase{"schemeWithoutAddress", "https:// nothing", {text("https:// nothing")}},
        LinkCase{"emptyLine", "", {}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

} // namespace
} // namespace vok
