// The welcome page's folder lines: names written so that every link leads to its folder.

#include "pages.h"

#include <gtest/gtest.h>

#include "config.h"

namespace {

using tovrek::folderLine;

std::string line(const std::string& href, const std::string& text) {
    return "<img src=\"$tovrek_folder$\" width=\"16\" height=\"16\"> <a href=\"" + href + "/\">" +
           text + "</a><br>\r\n";
}

TEST(FolderLine, APlainNameIsLinkTargetAndTextAsItStands) {
    EXPECT_EQ(folderLine("Docs"),
              "<img src=\"$tovrek_folder$\" width=\"16\" height=\"16\"> <a href=\"Docs/\">Docs"
              "</a><br>\r\n");
    EXPECT_EQ(folderLine("my-files_2.0~"), line("my-files_2.0~", "my-files_2.0~"));
}

TEST(FolderLine, OtherCharactersArePercentEncodedInTheTargetAndEscapedInTheText) {
    struct Case {
        const char* name;
        const char* href;
        const char* text;
    };
    const Case cases[] = {
        {"My Documents", "My%20Documents", "My Documents"},
        {"Say \"hi\"", "Say%20%22hi%22", "Say &quot;hi&quot;"},
        {"#1", "%231", "#1"},
        {"what?", "what%3F", "what?"},
        {"100%", "100%25", "100%"},
        {"<b>x</b>", "%3Cb%3Ex%3C%2Fb%3E", "&lt;b&gt;x&lt;/b&gt;"},
        {"Tom & Jerry's", "Tom%20%26%20Jerry%27s", "Tom &amp; Jerry&#39;s"},
        {"Müsik", "M%C3%BCsik", "Müsik"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderLine(c.name), line(c.href, c.text)) << c.name;
    }
}

TEST(FolderList, OneLinePerFolderInTableOrderAndNoneForSlotZero) {
    std::vector<tovrek::VirtualFolder> folders(3);
    folders[0].Name = "unused";
    folders[1].Name = "B";
    folders[2].Name = "A";
    EXPECT_EQ(tovrek::folderList(folders), folderLine("B") + folderLine("A"));
    EXPECT_EQ(tovrek::folderList({tovrek::VirtualFolder{}}), "");
}

}  // namespace
