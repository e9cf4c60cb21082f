// The listing page made from a template, and the forms a file name takes in it.

#include <gtest/gtest.h>

#include "mod_main.h"

namespace {

constexpr auto fillTemplate = &plix::modMain::fillTemplate;
constexpr auto htmlEscape = &plix::modMain::htmlEscape;
constexpr auto linkTarget = &plix::modMain::linkTarget;

platform::TextArray names(std::vector<std::string> items) {
    items.insert(items.begin(), "");
    return {0, std::move(items)};
}

TEST(ListingPage, FillsEveryPlaceholderOfTheTemplate) {
    const std::string page =
        "<title>$title1$</title><h1>$title1$</h1><p>$title2$</p><p>$data$\r\n</p>\r\n$hline\r\n"
        "$wmhrstart$$webmaster$$wmhrend$|$hline$|$Title2$|$data";
    struct Case {
        std::string title;
        std::vector<std::string> files;
        std::string want;
    };
    const std::string head =
        "<title>Contents of /srv/site/docs.plix</title>"
        "<h1>Contents of /srv/site/docs.plix</h1>";
    const std::vector<Case> cases = {
        {"My docs",
         {"a.txt", "Read-Me_2.htm", "sub/x.txt"},
         head + "<p>My docs</p><p>\r\n<br><a href=\"a.txt\">a.txt</a>"
                "\r\n<br><a href=\"Read-Me_2.htm\">Read-Me_2.htm</a>"
                "\r\n<br><a href=\"sub/x.txt\">sub/x.txt</a>\r\n</p>\r\n\r\n|$|$Title2$|$data"},
        // No title: the default one; no files: no data at all.
        {"", {}, head + "<p>PLIX package listing:</p><p>\r\n</p>\r\n\r\n|$|$Title2$|$data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fillTemplate(page, "/srv/site/docs.plix", c.title, names(c.files)), c.want);
    }
    EXPECT_EQ(fillTemplate("", "/p.plix", "t", names({"a"})), "");
}

TEST(ListingPage, TextPutInIsEscapedAndNeverTakenForAPlaceholder) {
    EXPECT_EQ(fillTemplate("$title1$|$title2$|$data$", "/srv/a&b/<x>.plix",
                           "<b>\"Tom's\"</b> $data$ $hline", names({"$hline.txt", "$title1$"})),
              "Contents of /srv/a&amp;b/&lt;x&gt;.plix|&lt;b&gt;&quot;Tom&#39;s&quot;&lt;/b&gt; "
              "$data$ $hline|\r\n<br><a href=\"$hline.txt\">$hline.txt</a>"
              "\r\n<br><a href=\"$title1$\">$title1$</a>");
    // Template text that a removal joins is replaced as in one plain pass over the text.
    EXPECT_EQ(fillTemplate("$wmhr$hlinestart$.", "/p", "", names({})), ".");
}

TEST(ListingPage, NamesBecomeLinksThatWorkAndRunNothing) {
    struct Case {
        std::string name, href, text;
    };
    const std::vector<Case> cases = {
        {"plain-name_1.txt", "plain-name_1.txt", "plain-name_1.txt"},
        {"<script>alert(1)</script>.htm", "%3Cscript%3Ealert(1)%3C/script%3E.htm",
         "&lt;script&gt;alert(1)&lt;/script&gt;.htm"},
        {"say \"hi\".txt", "say%20%22hi%22.txt", "say &quot;hi&quot;.txt"},
        {"a&b's.txt", "a&amp;b&#39;s.txt", "a&amp;b&#39;s.txt"},
        {"q?x=1#top", "q%3Fx=1%23top", "q?x=1#top"},
        {"100%.txt", "100%25.txt", "100%.txt"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt", "%C3%A9t%C3%A9%20%E2%82%AC.txt",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt"},
        {"javascript:alert(1)", "javascript%3Aalert(1)", "javascript:alert(1)"},
        {"//other.example/x", ".///other.example/x", "//other.example/x"},
        {"back\\slash", "back%5Cslash", "back\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linkTarget(c.name), c.href) << c.name;
        EXPECT_EQ(htmlEscape(c.name), c.text) << c.name;
    }
}

}  // namespace
