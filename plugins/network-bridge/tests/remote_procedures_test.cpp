// Selvane's remote procedures CONSOLE and SITELIST.
#include <gtest/gtest.h>

#include <memory>

#include "mod_main.h"
#include "platform/errors.h"
#include "platform/testing.h"
#include "plugin_fixture.h"

namespace selvane {
namespace {

using platform::TextArray;
using platform::Variant;
using platform::testing::errorOf;

TEST_F(Selvane, ConsoleAnswersTheConsoleTextWithoutMarkupALineAnElement) {
    auto plugin = create();
    auto& console = node().proc("CONSOLE");
    std::string longText(40000, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no markup", "one\r\ntwo", {"one", "two"}},
        {"a repeated tag", "<b>a</b> <b>b</b>\r\n<i>c", {"a b", "c"}},
        {"ends with CR LF", "<p>x\r\n", {"x", ""}},
        {"a lone LF stays", "a\nb", {"a\nb"}},
        {"a tag past character 32,767",
         longText + "<br>" + longText + "<b>z</b>",
         {longText + longText + "z"}},
    };
    int call = 0;
    for (const auto& c : cases) {
        host->consoleText = c.text;
        console.results.clear();
        std::string reqID = "c" + std::to_string(++call);
        console.call(Variant(TextArray{0, {"needle", "20"}}), reqID);
        ASSERT_EQ(console.results.size(), 1u) << c.name;
        EXPECT_EQ(console.results[0].first, reqID);
        EXPECT_EQ(console.results[0].second, (TextArray{0, c.lines})) << c.name;
    }
    EXPECT_EQ(host->calls.back().arguments, (std::vector<Variant>{Variant("needle"), Variant(20)}));
}

TEST_F(Selvane, ConsoleFailsWithoutAnswerOnBadParametersOrAnUnclosedTag) {
    auto plugin = create();
    auto& console = node().proc("CONSOLE");
    host->consoleText = "fine";
    struct Case {
        const char* name;
        Variant params;
        std::string text;
        int32_t error;
    };
    const Case cases[] = {
        {"not a list", Variant("text"), "fine", platform::err::TypeMismatch},
        {"one element", Variant(TextArray{0, {"text"}}), "fine",
         platform::err::SubscriptOutOfRange},
        {"not a number", Variant(TextArray{0, {"", "many"}}), "fine", platform::err::TypeMismatch},
        {"over 16 bits", Variant(TextArray{0, {"", "40000"}}), "fine", platform::err::Overflow},
        {"< without >", Variant(TextArray{0, {"", "0"}}), "<b>bold</b> and <unclosed",
         platform::err::InvalidCall},
    };
    for (const auto& c : cases) {
        host->consoleText = c.text;
        EXPECT_EQ(errorOf([&] { console.call(c.params, "r"); }), c.error) << c.name;
    }
    EXPECT_TRUE(console.results.empty());
}

TEST_F(Selvane, SiteListAnswersTheListAsTheHostGivesIt) {
    auto plugin = create();
    auto& sites = node().proc("SITELIST");
    for (const TextArray& list :
         {TextArray{0, {"", "Main", "Docs"}}, TextArray{0, {""}}, TextArray{0, {}}}) {
        host->siteList = list;
        sites.results.clear();
        sites.call(Variant(), "s1");
        ASSERT_EQ(sites.results.size(), 1u);
        EXPECT_EQ(sites.results[0], (std::pair<std::string, TextArray>{"s1", list}));
    }
}

}  // namespace
}  // namespace selvane
