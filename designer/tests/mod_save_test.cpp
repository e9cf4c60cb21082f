// Page generation: placeholders replaced from the reader, and Save's order of work.

#include "mod_save.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "brisel/node_reader.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace {

using namespace quendo;

struct Warning {
    std::string title;
    std::string text;
};

class QuendoPages : public ::testing::Test {
  protected:
    void SetUp() override { reader->startNew("Root"); }

    // The reader holds `style` as Save stores it.
    void store(const PageStyle& style) {
        reader->startNew("Root");
        modMain::Store(*reader, style);
    }

    // The page generated from `source`; "" when it failed.
    std::string generate(const std::string& source) {
        folder.write("page.src", source);
        const std::string out = (folder.path() / "page.htm").string();
        std::filesystem::remove(out);
        if (!modSave::ApplyTemplate(*reader, (folder.path() / "page.src").string(), out, warn)) {
            return "";
        }
        return platform::readFile(out);
    }

    // A copy of the shipped page sources in the scratch folder.
    void copySources() {
        for (const auto& pair : modSave::templatePairs) {
            const std::string name(pair.source);
            folder.write(name, platform::readFile(ZALVO_SOURCE_DIR "/designer/" + name));
        }
    }
    std::string file(const std::string& name) const {
        return platform::readFile((folder.path() / name).string());
    }
    modSave::SaveOutcome save(const PageStyle& style) {
        return modSave::Save(*reader, style, folder.path().string(),
                             (folder.path() / "PageStyles.xml").string(), warn);
    }

    platform::testing::ScratchFolder folder{"quendo-pages"};
    std::shared_ptr<brisel::INodeReader> reader = brisel::newNodeReader();
    std::vector<Warning> warnings;
    modSave::Warn warn = [this](const std::string& title, const std::string& text) {
        warnings.push_back({title, text});
    };
};

TEST_F(QuendoPages, EveryPlaceholderIsReplacedWithTheStoredValue) {
    PageStyle style = modMain::defaultStyle();
    style.elements[kText].fontName = "DejaVu Serif";
    style.elements[kText].colour = 0x0AFF00;  // red 0, green FF, blue 0A
    style.elements[kVisitedLink].fontSize = 26;
    store(style);
    std::string source;
    for (const char* stem :
         {"title", "text", "webmaster", "unvisitedlink", "activelink", "visitedlink"}) {
        for (const char* key :
             {"colour", "fontname", "fontsize", "fontbold", "fontitalic", "fontunderline"}) {
            source += std::string("$") + stem + key + "|";
        }
        source += "\n";
    }
    source += "$backcolour $hline";
    EXPECT_EQ(generate(source),
              "#FFFFFF|Verdana|3|True|False|False|\n"
              "#00FF0A|DejaVu Serif|2|False|False|False|\n"
              "#80FFFF|Verdana|2|False|True|True|\n"
              "#80FFFF|Verdana|2|False|False|True|\n"
              "#FFFFFF|Verdana|2|False|False|True|\n"
              "#80FFFF|Verdana|7|False|False|True|\n"
              "#0000C0 $hline");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(QuendoPages, TextThatHoldsNoPlaceholderIsCopiedByteForByte) {
    store(modMain::defaultStyle());
    // Another case, a stem without its key, a lone "$": none is a placeholder.
    const std::string source =
        "caf\xC3\xA9\r\n$TitleColour $titleColour $TITLECOLOUR $title $ $$ \xFF\r\nend";
    EXPECT_EQ(generate(source), source);
    EXPECT_EQ(generate(""), "");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(QuendoPages, HlineIsRemovedOnlyWhenTheLineIsOff) {
    const std::string source = "a$hline b$hline$ c$hlinex $Hline";
    PageStyle style = modMain::defaultStyle();
    store(style);
    EXPECT_EQ(generate(source), source);
    style.showHline = 0;
    store(style);
    EXPECT_EQ(generate(source), "a b$ cx $Hline");
}

TEST_F(QuendoPages, FontSizesRoundHalfToEvenThenMapToHtmlSizes) {
    struct Case {
        float points;
        const char* html;
    };
    for (const Case& c : {Case{6, "0"}, Case{9.75f, "2"}, Case{12, "3"}, Case{12.5f, "3"},
                          Case{13, "4"}, Case{6.5f, "0"}, Case{7.5f, "1"}, Case{0.4f, "0"}}) {
        PageStyle style = modMain::defaultStyle();
        style.elements[kTitle].fontSize = c.points;
        store(style);
        EXPECT_EQ(generate("$titlefontsize"), c.html) << c.points;
    }
    struct Step {
        int16_t points;
        int16_t size;
    };
    for (const Step& s : {Step{-3, 0}, Step{6, 0}, Step{7, 1}, Step{8, 1}, Step{9, 2}, Step{10, 2},
                          Step{11, 3}, Step{12, 3}, Step{13, 4}, Step{14, 4}, Step{15, 5},
                          Step{18, 5}, Step{19, 6}, Step{24, 6}, Step{25, 7}, Step{32767, 7}}) {
        EXPECT_EQ(modSave::PointsToHtmlSize(s.points), s.size) << s.points;
    }
}

TEST_F(QuendoPages, ColoursAreRedGreenBlueInUpperCaseHex) {
    const std::pair<int32_t, const char*> cases[] = {
        {0x0AFF00, "#00FF0A"}, {0xC00000, "#0000C0"},
        {0xFFFF80, "#80FFFF"}, {0, "#000000"},
        {0x123456, "#563412"}, {static_cast<int32_t>(0x80ABCDEF), "#EFCDAB"}};
    for (const auto& [colour, html] : cases) {
        EXPECT_EQ(modSave::ColourToHtml(colour), html) << colour;
    }
}

TEST_F(QuendoPages, AMissingSourceFailsThatPageOnly) {
    copySources();
    std::filesystem::remove(folder.path() / "Upload.src");
    folder.write("Upload.htm", "old page");
    PageStyle style = modMain::defaultStyle();
    style.backColour = 0x112233;
    const modSave::SaveOutcome outcome = save(style);

    EXPECT_TRUE(outcome.saved);
    EXPECT_EQ(outcome.failedPages, 1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "Error 53");
    EXPECT_EQ(warnings[0].text, "An error occured whilst applying the changes.\rFile not found: " +
                                    (folder.path() / "Upload.src").string());
    EXPECT_EQ(file("Upload.htm"), "old page");
    for (const char* page : {"Template.htm", "Console.htm", "Form.htm", "Confirm.htm"}) {
        EXPECT_NE(file(page).find("#332211"), std::string::npos) << page;
    }
    EXPECT_NE(file("PageStyles.xml").find("<backcolour>1122867</backcolour>"), std::string::npos);
}

TEST_F(QuendoPages, AFailureInsideASectionDoesNotSpoilTheNextPageNorTheFile) {
    copySources();
    // Too large for a 16-bit number of points: every page fails at the title's size.
    PageStyle style = modMain::defaultStyle();
    style.elements[kTitle].fontSize = 40000;
    const modSave::SaveOutcome outcome = save(style);
    EXPECT_TRUE(outcome.saved);
    EXPECT_EQ(outcome.failedPages, 5);
    ASSERT_EQ(warnings.size(), 5u);
    for (const Warning& w : warnings) {
        EXPECT_EQ(w.title, "Error 6") << w.text;
    }
    const std::string text = file("PageStyles.xml");
    EXPECT_EQ(text.find("<Title>"), text.rfind("<Title>")) << text;
    EXPECT_NE(text.find("<fontsize>40000</fontsize>"), std::string::npos);
}

TEST_F(QuendoPages, AFailingStoreOrFileWriteIsASavingWarning) {
    copySources();
    // PageStyles.xml cannot be replaced: the pages are generated all the same.
    std::filesystem::create_directory(folder.path() / "PageStyles.xml");
    modSave::SaveOutcome outcome = save(modMain::defaultStyle());
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.failedPages, 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "Error 75");
    EXPECT_EQ(warnings[0].text.rfind("An error occured whilst saving the changes.\r", 0), 0u);
    EXPECT_TRUE(platform::fileExists((folder.path() / "Template.htm").string()));

    // A reader without a tree cannot store: nothing is generated.
    warnings.clear();
    std::filesystem::remove(folder.path() / "Template.htm");
    reader = brisel::newNodeReader();
    outcome = save(modMain::defaultStyle());
    EXPECT_FALSE(outcome.saved);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "Error 91");
    EXPECT_FALSE(platform::fileExists((folder.path() / "Template.htm").string()));
}

TEST_F(QuendoPages, AFontNameIsWrittenAsTextOfItsPlaceOrRefused) {
    copySources();
    PageStyle style = modMain::defaultStyle();
    for (auto& element : style.elements) {
        element.fontName = "Verdana\" onmouseover=\"alert(1)\" x=\"";
    }
    ASSERT_TRUE(save(style).saved);
    EXPECT_TRUE(warnings.empty());
    for (const auto& pair : modSave::templatePairs) {
        const std::string page = file(std::string(pair.output));
        EXPECT_EQ(page.find("onmouseover="), std::string::npos) << pair.output;
        EXPECT_NE(page.find("face=\"Verdana&#34; onmouseover&#61;&#34;alert&#40;1&#41;&#34; "
                            "x&#61;&#34;\""),
                  std::string::npos)
            << pair.output;
    }
    EXPECT_NE(file("Console.htm").find("font-family: \"Verdana\\22  onmouseover\\3D "),
              std::string::npos);

    // A name no page can carry: every page refused with its error, the old pages kept.
    warnings.clear();
    style.elements[kText].fontName = "Ver\ndana";
    folder.write("Template.htm", "old listing");
    const modSave::SaveOutcome outcome = save(style);
    EXPECT_TRUE(outcome.saved);
    EXPECT_EQ(outcome.failedPages, 5);
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_EQ(warnings[0].title, "Error 5");
    EXPECT_EQ(warnings[0].text,
              "An error occured whilst applying the changes.\rThe value of \"fontname\" of Text "
              "holds a control character, so it cannot be written into the page");
    EXPECT_EQ(file("Template.htm"), "old listing");
}

TEST_F(QuendoPages, TheShippedSourcesUseEveryPlaceholderAndKeepThePackageListings) {
    copySources();
    std::string sources, pages;
    ASSERT_TRUE(save(modMain::defaultStyle()).saved);
    EXPECT_TRUE(warnings.empty());
    for (const auto& pair : modSave::templatePairs) {
        sources += file(std::string(pair.source));
        pages += file(std::string(pair.output));
    }
    std::vector<std::string> placeholders{"$backcolour", "$hline"};
    for (const char* stem :
         {"title", "text", "webmaster", "unvisitedlink", "activelink", "visitedlink"}) {
        for (const char* key :
             {"colour", "fontname", "fontsize", "fontbold", "fontitalic", "fontunderline"}) {
            placeholders.push_back(std::string("$") + stem + key);
        }
    }
    for (const std::string& p : placeholders) {
        EXPECT_NE(sources.find(p), std::string::npos) << p;
        if (p != "$hline") {
            EXPECT_EQ(pages.find(p), std::string::npos) << p;
        }
    }
    // The package plugin's own placeholders stay for it to fill.
    const std::string listing = file("Template.htm");
    for (const char* p :
         {"$title1$", "$title2$", "$data$", "$hline", "$wmhrstart$", "$webmaster$", "$wmhrend$"}) {
        EXPECT_NE(listing.find(p), std::string::npos) << p;
    }
}

}  // namespace
