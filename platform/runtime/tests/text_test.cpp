#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/numbers.h"

namespace {

TEST(Text, CaseConversion) {
    EXPECT_EQ(platform::toUpper("\\Index.htm"), "\\INDEX.HTM");
    EXPECT_EQ(platform::toLower("ABC def"), "abc def");
    EXPECT_EQ(platform::toUpper("straße äöü"), "STRAßE ÄÖÜ");
    EXPECT_EQ(platform::toLower("ÄÖÜ Ω"), "äöü ω");
    // Bytes that are not UTF-8 pass through unchanged.
    EXPECT_EQ(platform::toUpper(std::string("a\xff"
                                            "b")),
              std::string("A\xff"
                          "B"));
    EXPECT_TRUE(platform::equalsIgnoreCase("Common", "COMMON"));
    EXPECT_FALSE(platform::equalsIgnoreCase("Common", "Common2"));
}

TEST(Text, ComparisonsIgnoringCaseConvertBothSidesAlike) {
    // Pairs that are ASCII, that turn to other bytes part way, and whose non-ASCII letters
    // convert to ASCII ones ("ı" to "I", "ſ" to "S"), so that no fast path may stop early.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
        bool contains;  // b occurs in a
    } cases[] = {
        {"\\Docs\\small.bin", "\\DOCS\\SMALL.BIN", true, true},
        {"\\Docs\\small.bin", "docs", false, true},
        {"\\Docs\\small.bin", "docx", false, false},
        {"Common", "Common2", false, false},
        {"", "", true, true},
        {"abc", "", false, true},
        {"", "a", false, false},
        {"straße", "STRAßE", true, true},
        {"Straße", "STRASSE", false, false},
        {"ÄÖÜ ω", "äöü Ω", true, true},
        {"wıd", "WID", true, true},
        {"\\ſite\\x", "SITE", false, true},
        {"Ωmega", "ωMEGA", true, true},
        {"a\xff", "A\xff", true, true},
        {"a\xff", "A\xfe", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(platform::equalsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(platform::containsIgnoreCase(c.a, c.b), c.contains) << c.a << " / " << c.b;
        // Whatever the path taken, the answers are those of the whole conversions.
        EXPECT_EQ(c.equal, platform::toUpper(c.a) == platform::toUpper(c.b)) << c.a;
        EXPECT_EQ(c.contains,
                  platform::toUpper(c.a).find(platform::toUpper(c.b)) != std::string::npos)
            << c.a;
    }
}

TEST(Text, ReplaceAll) {
    EXPECT_EQ(platform::replaceAll("a&b&&c", "&", "&amp"), "a&ampb&amp&ampc");
    EXPECT_EQ(platform::replaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(platform::replaceAll("abc", "", "x"), "abc");
}

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(platform::isValidUtf8("plain ä €"));
    EXPECT_FALSE(platform::isValidUtf8("\xc0\xaf"));          // overlong "/"
    EXPECT_FALSE(platform::isValidUtf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(platform::isValidUtf8("\xe2\x82"));          // truncated
    EXPECT_FALSE(platform::isValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Numbers, ShortestRoundTrip) {
    EXPECT_EQ(platform::formatDouble(9.75), "9.75");
    EXPECT_EQ(platform::formatDouble(12.0), "12");
    EXPECT_EQ(platform::formatDouble(1.0 / 3), "0.3333333333333333");
    EXPECT_EQ(platform::parseNumber("1.5e2"), 150.0);
    EXPECT_FALSE(platform::parseNumber("1,5").has_value());
    EXPECT_FALSE(platform::parseNumber("").has_value());
    EXPECT_THROW(platform::toInt16(40000), platform::Error);
}

}  // namespace
