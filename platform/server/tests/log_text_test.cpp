#include "core/logs.h"

#include <gtest/gtest.h>

#include <string>

namespace zalvo::server {
namespace {

TEST(SanitiseLogText, ReplacesWhatCouldBreakOrForgeALine) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\r\nfake line", "a??fake line"},
        {"tab\there", "tab?here"},
        {std::string("nul\0x", 5), "nul?x"},
        {"esc\x1b[31m", "esc?[31m"},
        {"del\x7f", "del?"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"c1\xC2\x85next", "c1?next"},  // NEL
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls?ps?"},
        {"bad\xFFutf\xC3", "bad?utf?"},
        {"\xC0\xAE", "??"},  // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitiseLogText(c.in), c.out) << c.in;
    }
}

TEST(ShortenEventText, CutsALongTextAtACharacterAndSaysHowMuchWasLeftOut) {
    EXPECT_EQ(shortenEventText("short"), "short");
    std::string exact(kMaxEventText, 'a');
    EXPECT_EQ(shortenEventText(exact), exact);
    // A two-byte character across the limit goes whole.
    std::string name = std::string(kMaxEventText - 1, 'u') + "\xC3\xA9" + std::string(100, 'x');
    EXPECT_EQ(shortenEventText(name),
              std::string(kMaxEventText - 1, 'u') + "... (102 more bytes left out)");
}

TEST(Csv, QuotesFieldsAsNeeded) {
    EXPECT_EQ(csvField("plain"), "plain");
    EXPECT_EQ(csvField(""), "");
    EXPECT_EQ(csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csvField("line\nbreak"), "\"line\nbreak\"");
    EXPECT_EQ(csvField(" padded"), "\" padded\"");
    EXPECT_EQ(csvRow({"a", "b,c", ""}), "a,\"b,c\",\r\n");
    // A cell a spreadsheet would run as a formula starts with a quotation mark.
    EXPECT_EQ(csvField("=HYPERLINK(\"x\")"), "\"'=HYPERLINK(\"\"x\"\")\"");
    EXPECT_EQ(csvField("+1"), "'+1");
    EXPECT_EQ(csvField("-2+3"), "'-2+3");
    EXPECT_EQ(csvField("@SUM(A1)"), "'@SUM(A1)");
    EXPECT_EQ(csvField("a=b"), "a=b");
}

// How many lines of `text` contain `part`.
}  // namespace
}  // namespace zalvo::server
