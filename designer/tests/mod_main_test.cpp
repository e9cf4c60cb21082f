// The page style model: PageStyles.xml loaded into a PageStyle and stored back.

#include "mod_main.h"

#include <gtest/gtest.h>

#include <string>

#include "brisel/node_reader.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace {

using platform::testing::errorOf;
using quendo::PageStyle;
using namespace quendo;

class QuendoModel : public ::testing::Test {
  protected:
    std::string path() const { return (folder.path() / "PageStyles.xml").string(); }
    void writeFile(const std::string& text) const { folder.write("PageStyles.xml", text); }
    std::string fileText() const { return platform::readFile(path()); }

    // Loads the file into a fresh reader and a style holding the defaults.
    PageStyle load() {
        PageStyle style = modMain::defaultStyle();
        modMain::Load(*reader, path(), style);
        return style;
    }
    void storeAndSave(const PageStyle& style) {
        modMain::Store(*reader, style);
        reader->saveFile(path());
    }

    platform::testing::ScratchFolder folder{"quendo-model"};
    std::shared_ptr<brisel::INodeReader> reader = brisel::newNodeReader();
};

// Joins lines with CR LF, as the settings library writes them.
std::string lines(std::initializer_list<const char*> parts) {
    std::string text;
    for (const char* part : parts) {
        if (!text.empty()) {
            text += "\r\n";
        }
        text += part;
    }
    return text;
}

TEST_F(QuendoModel, NoFileLeavesAnEmptyOneAndSaveWritesEveryKeyWithItsDefault) {
    PageStyle style = load();
    EXPECT_EQ(fileText(), "<Root>\r\n</Root>");
    EXPECT_EQ(style, modMain::defaultStyle());

    const ElementStyle& title = style.elements[kTitle];
    EXPECT_EQ(title.fontName, "Verdana");
    EXPECT_EQ(title.fontSize, 12);
    EXPECT_TRUE(title.fontBold);
    EXPECT_EQ(style.elements[kWebmaster].colour, 0xFFFF80u);
    EXPECT_TRUE(style.elements[kWebmaster].fontItalic);
    EXPECT_EQ(style.elements[kActiveLink].colour, 0xFFFFFFu);
    EXPECT_EQ(style.showHline, 1);
    EXPECT_EQ(style.backColour, 0xC00000u);
}

TEST_F(QuendoModel, DefaultsFileHoldsSixSectionsOfSixKeysThenTheRootKeys) {
    storeAndSave(load());
    const std::string text = fileText();
    const std::string title =
        lines({"\t<Title>", "\t\t<colour>16777215</colour>", "\t\t<fontname>Verdana</fontname>",
               "\t\t<fontsize>12</fontsize>", "\t\t<fontbold>True</fontbold>",
               "\t\t<fontitalic>False</fontitalic>", "\t\t<fontunderline>False</fontunderline>",
               "\t</Title>"});
    const std::string webmaster =
        lines({"\t<Webmaster>", "\t\t<colour>16777088</colour>", "\t\t<fontname>Verdana</fontname>",
               "\t\t<fontsize>10</fontsize>", "\t\t<fontbold>False</fontbold>",
               "\t\t<fontitalic>True</fontitalic>", "\t\t<fontunderline>True</fontunderline>",
               "\t</Webmaster>"});
    EXPECT_EQ(text.rfind("<Root>\r\n" + title + "\r\n\t<Text>\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(webmaster), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(lines({"\t</VisitedLink>", "\t<showhline>1</showhline>",
                                      "\t<backcolour>12582912</backcolour>", "</Root>"})))
        << text;
    // The shipped PageStyles.xml is exactly what a first Save writes.
    EXPECT_EQ(text, platform::readFile(ZALVO_SOURCE_DIR "/designer/PageStyles.xml"));

    // Everything written reads back as what was stored.
    auto again = brisel::newNodeReader();
    PageStyle reread = modMain::defaultStyle();
    reread.elements[kText].fontName = "changed";
    modMain::Load(*again, path(), reread);
    EXPECT_EQ(reread, modMain::defaultStyle());
}

TEST_F(QuendoModel, AFileWithoutARootElementIsSavedWhole) {
    struct Case {
        const char* file;
        Colour text;  // the normal text's colour after loading
    };
    // A root without a name is written as an empty root: what is stored under it must be
    // kept under a root with a name.
    for (const Case& c : {Case{"", 0xFFFFFF}, Case{"\r\n  \r\n", 0xFFFFFF},
                          Case{"<><Text><colour>255</colour></Text></>", 255}}) {
        SCOPED_TRACE(c.file);
        writeFile(c.file);
        PageStyle style = load();
        EXPECT_EQ(style.elements[kText].colour, c.text);
        style.backColour = 0x123456;
        storeAndSave(style);
        const std::string text = fileText();
        EXPECT_EQ(text.rfind("<Root>\r\n", 0), 0u) << text;
        EXPECT_NE(text.find("<backcolour>1193046</backcolour>"), std::string::npos) << text;
        EXPECT_EQ(load(), style);
    }
}

TEST_F(QuendoModel, WebmasterAndLinksAreAlwaysUnderlined) {
    std::string text = "<Root>";
    for (const char* section :
         {"Title", "Text", "Webmaster", "UnvisitedLink", "ActiveLink", "VisitedLink"}) {
        text += std::string("<") + section + "><fontunderline>False</fontunderline>" +
                "<fontitalic>False</fontitalic></" + section + ">";
    }
    writeFile(text + "</Root>");
    PageStyle style = load();
    for (int i = 0; i < kElementCount; ++i) {
        EXPECT_EQ(style.elements[static_cast<size_t>(i)].fontUnderline, i >= kWebmaster) << i;
        // The file's italic counts, also for the webmaster whose default is italic.
        EXPECT_FALSE(style.elements[static_cast<size_t>(i)].fontItalic) << i;
    }
    storeAndSave(style);
    EXPECT_NE(fileText().find("<Webmaster>\r\n\t\t<fontunderline>True</fontunderline>"),
              std::string::npos);
    EXPECT_NE(fileText().find("<Title>\r\n\t\t<fontunderline>False</fontunderline>"),
              std::string::npos);
}

TEST_F(QuendoModel, FractionalFontSizesAreKept) {
    writeFile(
        "<Root><Title><fontsize>9.75</fontsize></Title><Text><fontsize>10.2</fontsize></Text>"
        "<Webmaster><fontsize>1e+20</fontsize></Webmaster></Root>");
    PageStyle style = load();
    EXPECT_EQ(style.elements[kTitle].fontSize, 9.75f);
    EXPECT_EQ(style.elements[kText].fontSize, 10.2f);
    storeAndSave(style);
    const std::string text = fileText();
    // The shortest text of the 32-bit size, not of its 64-bit widening (10.199999809...).
    for (const char* stored :
         {"<fontsize>9.75</fontsize>", "<fontsize>10.2</fontsize>", "<fontsize>1e+20</fontsize>"}) {
        EXPECT_NE(text.find(stored), std::string::npos) << stored << "\n" << text;
    }
}

TEST_F(QuendoModel, MembersQuendoDoesNotKnowStayInPlace) {
    writeFile(lines({"<Root>", "\t<note>kept first</note>", "\t<Text>",
                     "\t\t<fontname>Courier</fontname>", "\t\t<comment>x &amp y</comment>",
                     "\t\t<colour>255</colour>", "\t</Text>", "\t<backcolour>0</backcolour>",
                     "\t<Extra>", "\t\t<a>1</a>", "\t</Extra>", "</Root>"}));
    storeAndSave(load());
    const std::string text = fileText();
    // Known members keep their places; missing keys follow in key order; missing sections
    // follow in element order; "showhline" comes after them.
    const std::string start = lines(
        {"<Root>", "\t<note>kept first</note>", "\t<Text>", "\t\t<fontname>Courier</fontname>",
         "\t\t<comment>x &amp y</comment>", "\t\t<colour>255</colour>",
         "\t\t<fontsize>10</fontsize>", "\t\t<fontbold>False</fontbold>",
         "\t\t<fontitalic>False</fontitalic>", "\t\t<fontunderline>False</fontunderline>",
         "\t</Text>", "\t<backcolour>0</backcolour>", "\t<Extra>", "\t\t<a>1</a>", "\t</Extra>",
         "\t<Title>"});
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    EXPECT_TRUE(
        text.ends_with(lines({"\t</VisitedLink>", "\t<showhline>1</showhline>", "</Root>"})))
        << text;
}

TEST_F(QuendoModel, ABadValueEndsTheLoadWithTheValuesReadSoFar) {
    struct Case {
        const char* file;
        int32_t error;
    };
    const Case cases[] = {
        {"<Root><Text><fontsize>big</fontsize></Text></Root>", 13},
        {"<Root><Text><fontbold>maybe</fontbold></Text></Root>", 13},
        {"<Root><Text><colour>99999999999</colour></Text></Root>", 6},
        {"<Root><Text><fontsize>1e39</fontsize></Text></Root>", 6},
        {"<Root><showhline>2</showhline></Root>", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(std::string(c.file).replace(6, 0,
                                              "<VisitedLink><fontname>Arial</fontname>"
                                              "</VisitedLink><Title><fontsize>20</fontsize>"
                                              "</Title>"));
        PageStyle style = modMain::defaultStyle();
        EXPECT_EQ(errorOf([&] { modMain::Load(*reader, path(), style); }), c.error);
        // Font names were all read before the failing step; the title came before the text.
        EXPECT_EQ(style.elements[kVisitedLink].fontName, "Arial");
        EXPECT_EQ(style.elements[kTitle].fontSize, 20);
        // The cursor is back on the root: storing does not nest a section in another.
        modMain::Store(*reader, modMain::defaultStyle());
        const std::string text = reader->makeXML();
        EXPECT_EQ(text.find("<Text>"), text.rfind("<Text>")) << text;
    }
}

TEST_F(QuendoModel, FileProblemNamesWhatTheReaderStoppedAt) {
    EXPECT_FALSE(modMain::fileProblem(path()));
    writeFile("<Root><Title><colour>255</color></Title></Root>");
    auto problem = modMain::fileProblem(path());
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->readable);
    EXPECT_EQ(problem->error.number(), 1);
    EXPECT_NE(problem->error.description().find("Unclosed tag colour in file"), std::string::npos)
        << problem->error.description();
    writeFile("<Root></Root>");
    EXPECT_FALSE(modMain::fileProblem(path()));
}

}  // namespace
