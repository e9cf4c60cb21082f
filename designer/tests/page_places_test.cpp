// Values written into pages: escaped for the place they land in, refused where they cannot be.

#include "page_places.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"

namespace {

using quendo::pagePlaces::replaceEscaped;

constexpr const char* kAttack = "Verdana\" onmouseover=\"alert(1)\" x=\"";

TEST(PagePlaces, EachPlaceGetsItsOwnEscape) {
    struct Case {
        const char* page;
        std::string value;
        const char* written;
    } cases[] = {
        {"<p>$x</p>", "a<b>&\"'$y", "<p>a&#60;b&#62;&#38;&#34;&#39;&#36;y</p>"},
        {"<font face=\"$x\">", kAttack,
         "<font face=\"Verdana&#34; onmouseover&#61;&#34;alert&#40;1&#41;&#34; x&#61;&#34;\">"},
        {"<font size=3 face='$x'>", "a'b c", "<font size=3 face='a&#39;b c'>"},
        {"<font face=$x>", "Trebuchet MS", "<font face=Trebuchet&#32;MS>"},
        {"<font $x>", "a=b", "<font a&#61;b>"},
        {"<style>a { font-family: \"$x\"; }</style>", "x\"; } body { color: red",
         "<style>a { font-family: \"x\\22 \\3B  \\7D  body \\7B  color\\3A  red\"; }</style>"},
        {"<STYLE type=\"text/css\">p{font-family:$x}</STYLE>", "</style><b>",
         "<STYLE type=\"text/css\">p{font-family:\\3C \\2F style\\3E \\3C b\\3E }</STYLE>"},
        {"<p style=\"font-family: '$x'\">", "a'b", "<p style=\"font-family: 'a&#92;27&#32;b'\">"},
        {"<style>p{}</style><p title=\"$x\">$x</p>", "a\"b",
         "<style>p{}</style><p title=\"a&#34;b\">a&#34;b</p>"},
        {"<!-- $x -->", "-->", "<!-- --&#62; -->"},
        {"<p class=\"bold-$x\">$x</p>", "True", "<p class=\"bold-True\">True</p>"},
        {"<script>var face = \"$x\";</script><p>$x</p>", "DejaVu Sans",
         "<script>var face = \"DejaVu Sans\";</script><p>DejaVu Sans</p>"},
        // Other scripts' letters are safe everywhere and kept as they are.
        {"<p face=\"$x\">$x</p><style>p{font-family:\"$x\"}</style>",
         "\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D",
         "<p face=\"\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D\">"
         "\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D</p><style>p{font-family:"
         "\"\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D\"}</style>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replaceEscaped(c.page, "$x", c.value, "\"fontname\" of Title"), c.written)
            << c.page;
    }
}

TEST(PagePlaces, AValueThatCannotBeWrittenSafelyIsRefused) {
    struct Case {
        const char* page;
        std::string value;
        const char* why;
    } cases[] = {
        {"<p>$x</p>", "Ver\ndana", "holds a control character"},
        {"<font face=\"$x\">", std::string("Ver\0dana", 8), "holds a control character"},
        {"<style>p{font-family:\"$x\"}</style>", "a\tb", "holds a control character"},
        {"<script>var face = \"$x\";</script>", kAttack, "would land in a script"},
        {"<p onclick=\"use('$x')\">", "a')", "would land in a script"},
    };
    for (const Case& c : cases) {
        try {
            replaceEscaped(c.page, "$x", c.value, "\"fontname\" of Title");
            ADD_FAILURE() << "written: " << c.page;
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), platform::err::InvalidCall) << c.page;
            EXPECT_NE(e.description().find("The value of \"fontname\" of Title"), std::string::npos)
                << e.description();
            EXPECT_NE(e.description().find(c.why), std::string::npos) << e.description();
        }
    }
    EXPECT_EQ(replaceEscaped("<p>no placeholder</p>", "$x", "a\nb", "x"), "<p>no placeholder</p>")
        << "a value is only looked at where it is written";
}

}  // namespace
