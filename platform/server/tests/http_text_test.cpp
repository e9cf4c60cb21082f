#include "core/http_text.h"

#include <gtest/gtest.h>

#include "core/listing.h"
#include "core/mime_types.h"

namespace zalvo::server {
namespace {

TEST(HttpDate, FormatsAndReadsTheThreeForms) {
    EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(parseHttpDate(formatHttpDate(1700000000)), 1700000000);
    for (const char* bad :
         {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 31 Feb 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 08:49:37 GMT extra"}) {
        EXPECT_FALSE(parseHttpDate(bad)) << bad;
    }
}

TEST(ParseRange, ServesOneRangeAndIgnoresTheRest) {
    using Kind = RangeRequest::Kind;
    struct Case {
        const char* header;
        uint64_t size;
        Kind kind;
        uint64_t first;
        uint64_t last;
    } cases[] = {
        {"bytes=0-9", 100, Kind::Partial, 0, 9},
        {"bytes=90-", 100, Kind::Partial, 90, 99},
        {"bytes=90-500", 100, Kind::Partial, 90, 99},
        {"bytes=-10", 100, Kind::Partial, 90, 99},
        {"bytes=-500", 100, Kind::Partial, 0, 99},
        {"Bytes=5-5", 100, Kind::Partial, 5, 5},
        {"bytes=99-99999999999999999999999", 100, Kind::Partial, 99, 99},
        {"bytes=100-", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=100-200", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
        {"bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
        {"bytes=99999999999999999999999-", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=9-3", 100, Kind::Whole, 0, 0},
        {"bytes=0-1,5-6", 100, Kind::Whole, 0, 0},
        {"bytes=a-b", 100, Kind::Whole, 0, 0},
        {"bytes=-", 100, Kind::Whole, 0, 0},
        {"bytes=5", 100, Kind::Whole, 0, 0},
        {"items=0-5", 100, Kind::Whole, 0, 0},
        {"", 100, Kind::Whole, 0, 0},
    };
    for (const auto& c : cases) {
        RangeRequest r = parseRange(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header << " of " << c.size;
        if (c.kind == Kind::Partial) {
            EXPECT_EQ(r.range.first, c.first) << c.header;
            EXPECT_EQ(r.range.last, c.last) << c.header;
        }
    }
}

TEST(EntityTag, HashesTheBodyAndMatchesIfNoneMatchLists) {
    std::string tag = entityTag("{\"from\":\"plugin\"}");
    EXPECT_EQ(tag.size(), 18U);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag, entityTag("{\"from\":\"plugin\"}"));
    EXPECT_NE(tag, entityTag("{\"from\":\"plugin\"} "));
    EXPECT_NE(entityTag(""), entityTag(std::string(1, '\0')));
    struct Case {
        std::string header;
        bool holds;
    } cases[] = {
        {tag, true},
        {"W/" + tag, true},
        {"\"other\", " + tag + " ,\"x\"", true},
        {"*", true},
        {" * ", true},
        {"\"other\"", false},
        {tag.substr(1), false},
        {",,", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(noneMatchHolds(c.header, tag), c.holds) << c.header;
    }
}

TEST(MimeTypes, BuiltInTableAndSystemFileOverIt) {
    MimeTypes builtIn("");
    EXPECT_EQ(builtIn.forName("index.HTM"), "text/html");
    EXPECT_EQ(builtIn.forName("/a/b/style.css"), "text/css");
    EXPECT_EQ(builtIn.forName("\\a\\logo.png"), "image/png");
    EXPECT_EQ(builtIn.forName("notes.txt"), "text/plain");
    EXPECT_EQ(builtIn.forName("archive.unknown"), "application/octet-stream");
    EXPECT_EQ(builtIn.forName("README"), "application/octet-stream");
    EXPECT_EQ(builtIn.forName("dir.d/file"), "application/octet-stream");
    MimeTypes table("");
    table.addMimeTypesText(
        "# comment\ntext/x-zalvo zlv ZL2  # trailing comment\n\nimage/png png\n");
    EXPECT_EQ(table.forName("a.zlv"), "text/x-zalvo");
    EXPECT_EQ(table.forName("a.zl2"), "text/x-zalvo");
    EXPECT_EQ(table.forName("a.htm"), "text/html");
}

TEST(ErrorPage, ShowsStatusAndEscapedDetail) {
    std::string page = errorPage(404, "no <such> file");
    EXPECT_NE(page.find("<h1>404 Not Found</h1>"), std::string::npos);
    EXPECT_NE(page.find("no &lt;such&gt; file"), std::string::npos);
}

}  // namespace
}  // namespace zalvo::server
