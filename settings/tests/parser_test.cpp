// Reading settings text into the tree: tags, settings and sections, decoding, and what
// a failed parse leaves behind.

#include <gtest/gtest.h>

#include "brisel/node_reader.h"
#include "helpers.h"

using brisel_test::lines;
using brisel_test::shape;

namespace {

struct ParseCase {
    const char* what;
    std::string text;
    bool ok;
    std::string tree;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.what;
}

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, BuildsTheTree) {
    const auto& c = GetParam();
    auto reader = brisel::newNodeReader();
    platform::Variant result = reader->loadXML(c.text);
    ASSERT_EQ(result.type(), platform::Variant::Type::Boolean);
    EXPECT_EQ(result.toBool(), c.ok);
    EXPECT_EQ(shape(*reader), c.tree);
    // The cursor is on the root afterwards, whatever the outcome.
    EXPECT_EQ(reader->getOccurrances("x-none"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Parse,
    ::testing::Values(
        ParseCase{"five lines",
                  lines({"<Root>", "\t<Common>", "\t\t<Port>80</Port>", "\t</Common>", "</Root>"}),
                  true, "Root(Common(Port=80))"},
        ParseCase{"entities without semicolon", "<Root><a>x &lt y &amp z</a></Root>", true,
                  "Root(a=x < y & z)"},
        ParseCase{"semicolons stay", "<R><a>&amp;</a><b>&lt;b&gt;</b></R>", true,
                  "R(a=&;,b=<;b>;)"},
        ParseCase{"entities are case-sensitive and only three", "<R><a>&LT &quot &#60 &</a></R>",
                  true, "R(a=&LT &quot &#60 &)"},
        ParseCase{"decoding does not cascade", "<R><a>&amplt &ampgt;</a></R>", true,
                  "R(a=&lt &gt;)"},
        ParseCase{"closing tag case ignored", "<R><a>1</A></R>", true, "R(a=1)"},
        ParseCase{"non-ASCII names compare by upper case",
                  "<R><\xc3\xa9t\xc3\xa9>1</\xc3\x89T\xc3\x89></R>", true,
                  "R(\xc3\xa9t\xc3\xa9=1)"},
        ParseCase{"empty section reads as a setting", lines({"<R>", "\t<S>", "\t</S>", "</R>"}),
                  true, "R(S=\\r\\n\\t)"},
        ParseCase{"any closing tag ends the section", "<Root><S><K>1</K></X><M>2</M></Root>", true,
                  "Root(S(K=1),M=2)"},
        ParseCase{"surplus closing tag ends the parse", "<R><a>1</a></R></R><b>2</b>", true,
                  "R(a=1)"},
        ParseCase{"text outside the root is ignored",
                  "junk <R> stray <a> v </a> words </R> tail <x>", true, "R(a= v )"},
        ParseCase{"values keep all white space", "<R><a>\r\n\t x \t</a></R>", true,
                  "R(a=\\r\\n\\t x \\t)"},
        ParseCase{"markup is just tag text", "<R><!-- c -->v</!-- c --><x/><k>1</k></x/></R>", true,
                  "R(!-- c --=v,x/(k=1))"},
        ParseCase{"tag text runs to the first >", "<R><a<b>v</a<b></R>", true, "R(a<b=v)"},
        ParseCase{"empty tags", "<R><></></R>", true, "R(=)"},
        ParseCase{"attribute in opening tag", "<Root><a x=\"1\">v</a></Root>", false, "Root()"},
        ParseCase{"failed section is not attached", "<Root><A><x>1</x></A><B><y>2</z></B></Root>",
                  false, "Root(A(x=1))"},
        ParseCase{"empty text", "", false, "()"}, ParseCase{"no tag", "just words", false, "()"},
        ParseCase{"unterminated tag", "<R><a>1</a><b", false, "R(a=1)"},
        ParseCase{"missing root close", "<R><a>1</a>", false, "R(a=1)"},
        ParseCase{"open section at the end", "<R><a>1</a><S><b>2</b>", false, "R(a=1)"},
        ParseCase{"declaration becomes the root", "<?xml version=\"1.0\"?><Root><a>1</a></Root>",
                  false, "?xml version=\"1.0\"?(Root(a=1))"}),
    [](const auto& p) { return brisel_test::caseName(p.param.what); });

TEST(ParseProblem, ReportsTheErrorAndWhere) {
    struct Case {
        std::string text;
        std::string description;
        size_t offset;
    } cases[] = {
        {"<Root><a x=\"1\">v</a></Root>", "Unclosed tag a x=\"1\" in file", 6},
        {"<R>\n<a>1</b></R>", "Unclosed tag a in file", 4},
        {"<R><S><b>2</b>", "End of file before the closing tag of S", 14},
        {"", "End of file before the closing tag of ", 0},
    };
    for (const auto& c : cases) {
        auto problem = brisel::findParseProblem(c.text);
        ASSERT_TRUE(problem.has_value()) << c.text;
        EXPECT_EQ(problem->error.number(), 1);
        EXPECT_EQ(problem->error.source(), "addMembers");
        EXPECT_EQ(problem->error.description(), c.description);
        EXPECT_EQ(problem->offset, c.offset);
    }
    EXPECT_FALSE(brisel::findParseProblem("<R><a>1</a></R>").has_value());
}

TEST(ParseDepth, DeepNestingNeitherOverflowsNorLeaks) {
    constexpr int kDepth = 100000;
    std::string open;
    std::string close;
    for (int i = 0; i < kDepth; ++i) {
        open += "<s>";
        close += "</s>";
    }
    auto reader = brisel::newNodeReader();
    // Unclosed: fails cleanly with an empty root.
    EXPECT_FALSE(reader->loadXML("<R>" + open).toBool());
    EXPECT_EQ(shape(*reader), "R()");
    // Closed: loads, and the deep tree can be walked, replaced and freed.
    std::string text = "<R>" + open + "<k>v</k>" + close + "</R>";
    EXPECT_TRUE(reader->loadXML(text).toBool());
    size_t deepest = 0;
    brisel::walkTree(*reader,
                     [&](const brisel::TreeEntry& e) { deepest = std::max(deepest, e.depth); });
    EXPECT_EQ(deepest, static_cast<size_t>(kDepth + 1));
    // Past 32767 levels the writer's 16-bit depth overflows.
    EXPECT_EQ(brisel_test::errorOf([&] { reader->makeXML(); }), 6);
    reader->startNew();
}

}  // namespace
