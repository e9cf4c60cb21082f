// The text work of the CONSOLE procedure, on the module linked into the test.
#include "mod_main.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/testing.h"

namespace selvane {
namespace {

TEST(StripMarkup, RemovesEachTagOfTheOriginalTextEverywhere) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"no tags > here", "no tags > here"},
        {"<b>x</b><b>y", "xy"},
        // The piece runs from a "<" to the first ">" after it, "<" inside included.
        {"<<b>b>", "b>"},
        // Each piece is removed from the result as it stands then: a tag that removals
        // joined together is removed by a later piece of the same text.
        {"<i<i>>x<i>", ">x"},
        {"a<br>b<br>c", "abc"},
        {"&lt;b&gt; stays", "&lt;b&gt; stays"},
    };
    for (const auto& [text, stripped] : cases) {
        EXPECT_EQ(modMain::stripMarkup(text), stripped) << text;
    }
}

TEST(StripMarkup, FailsOnALessThanWithNoGreaterThanAfterIt) {
    for (std::string text : {"<", "a <b", "<b>bold</b> and <", "x>y<z"}) {
        EXPECT_EQ(platform::testing::errorOf([&] { modMain::stripMarkup(text); }),
                  platform::err::InvalidCall)
            << text;
    }
}

TEST(SplitLines, CutsAtCrLfOnly) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n", {"a", ""}},
        {"\r\n\r\n", {"", "", ""}},
        {"a\rb\nc", {"a\rb\nc"}},
    };
    for (const auto& [text, lines] : cases) {
        EXPECT_EQ(modMain::splitLines(text), lines) << text;
    }
}

}  // namespace
}  // namespace selvane
