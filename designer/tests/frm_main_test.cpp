// frmMain driven through its controls, with scripted dialogs, on a scratch copy of Quendo's
// folder.
#include "frm_main.h"

#include <QAction>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mod_save.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "platform/ui/scripted_dialogs.h"
#include "platform/ui/testing/window_test.h"
#include "platform/ui/window.h"

namespace {

using namespace quendo;
using platform::ui::DialogKind;
using platform::ui::FontChoice;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;
using platform::ui::MessageResult;
using platform::ui::testing::press;

class QuendoWindow : public platform::ui::testing::WindowTest {
  protected:
    void SetUp() override {
        for (const auto& pair : modSave::templatePairs) {
            const std::string name(pair.source);
            folder.write(name, platform::readFile(ZALVO_SOURCE_DIR "/designer/" + name));
        }
        modMain::setFolder(folder.path().string());
    }
    void TearDown() override {
        modMain::setFolder("");
        EXPECT_EQ(script->pending(), 0u) << "dialogs expected and not opened";
    }

    std::unique_ptr<frmMain> open() {
        auto window = std::make_unique<frmMain>();
        EXPECT_TRUE(platform::ui::testing::showWindow(*window));
        return window;
    }
    std::string file(const std::string& name) const {
        return platform::readFile((folder.path() / name).string());
    }
    static void click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton); }
    static QColor textColour(const QLabel* label) {
        return label->palette().color(QPalette::WindowText);
    }

    platform::testing::ScratchFolder folder{"quendo-window"};
};

TEST_F(QuendoWindow, OpensWithTheDefaultsAndCancelsAtOnceWhenNothingWasTouched) {
    auto window = open();
    EXPECT_EQ(window->windowTitle(), "Zalvo Page Designer");
    EXPECT_EQ(window->style(), modMain::defaultStyle());
    EXPECT_FALSE(window->isDirty);
    EXPECT_TRUE(window->chkShowHline->isChecked());
    EXPECT_TRUE(window->Line1->isVisible());
    EXPECT_EQ(window->picBackPage->palette().color(QPalette::Window), QColor(0, 0, 0xC0));
    EXPECT_EQ(textColour(window->lbl[kUnvisitedLink]), QColor(0x80, 0xFF, 0xFF));
    EXPECT_TRUE(window->lbl[kTitle]->font().bold());
    EXPECT_TRUE(window->lbl[kVisitedLink]->font().underline());
    EXPECT_EQ(window->lbl[kText]->toolTip(), "Click to customise normal text.");
    EXPECT_EQ(window->picBackPage->toolTip(), "Click To Edit Background Colour");

    press(*window, "cmdCancel");
    EXPECT_TRUE(window->ended());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(script->calls().empty());
}

TEST_F(QuendoWindow, ALabelClickCountsAsAChangeSoCancelAsks) {
    auto window = open();
    script->expectPopupMenu(std::nullopt);
    click(window->lbl[kTitle]);
    ASSERT_EQ(script->calls().size(), 1u);
    EXPECT_EQ(script->calls()[0].captions,
              (std::vector<std::string>{"Title Font", "Title Colour"}));
    EXPECT_TRUE(window->isDirty);
    EXPECT_EQ(window->selectedItem, kTitle);

    script->expectMessage(MessageResult::No);
    press(*window, "cmdCancel");
    EXPECT_FALSE(window->ended());
    const auto& question = script->calls().back();
    EXPECT_EQ(question.text, "Do you wish to discard your changes?");
    EXPECT_EQ(question.title, "Discard changes");
    EXPECT_EQ(question.buttons, MessageButtons::YesNo);
    EXPECT_EQ(question.icon, MessageIcon::Question);

    // Esc is Cancel too.
    script->expectMessage(MessageResult::Yes);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(script->calls().back().title, "Discard changes");
    EXPECT_TRUE(window->ended());
    // Nothing was saved.
    EXPECT_EQ(file("PageStyles.xml"), "<Root>\r\n</Root>");
}

TEST_F(QuendoWindow, ALinkLabelGoesStraightToTheColourDialog) {
    auto window = open();
    for (int link : {kUnvisitedLink, kActiveLink, kVisitedLink}) {
        script->expectColour(0x0A0B0C);
        click(window->lbl[static_cast<size_t>(link)]);
        const auto& call = script->calls().back();
        EXPECT_EQ(call.kind, DialogKind::Colour) << link;
        EXPECT_EQ(call.flags, 3);
        EXPECT_EQ(call.startColour,
                  modMain::defaultStyle().elements[static_cast<size_t>(link)].colour);
        EXPECT_EQ(window->style().elements[static_cast<size_t>(link)].colour, 0x0A0B0Cu);
        EXPECT_EQ(textColour(window->lbl[static_cast<size_t>(link)]), QColor(0x0C, 0x0B, 0x0A));
    }
    EXPECT_EQ(script->calls().size(), 3u);
    EXPECT_EQ(window->mnuColour->text(), "VisitedLink Colour");

    // Cancelling the dialog keeps the colour.
    script->expectColour(std::nullopt);
    click(window->lbl[kActiveLink]);
    EXPECT_EQ(window->style().elements[kActiveLink].colour, 0x0A0B0Cu);
}

TEST_F(QuendoWindow, ThePopUpMenuLeadsToTheColourOrTheFontDialog) {
    auto window = open();
    script->expectPopupMenu(1).expectColour(0x00FF00);
    click(window->lbl[kWebmaster]);
    EXPECT_EQ(script->calls()[0].captions,
              (std::vector<std::string>{"Webmaster Font", "Webmaster Colour"}));
    EXPECT_EQ(script->calls()[1].startColour, 0xFFFF80u);
    EXPECT_EQ(window->style().elements[kWebmaster].colour, 0x00FF00u);

    // The webmaster details stay underlined whatever the dialog says.
    script->expectPopupMenu(0).expectFont(FontChoice{"DejaVu Serif", 9.75, true, false, false});
    click(window->lbl[kWebmaster]);
    const auto& call = script->calls().back();
    EXPECT_EQ(call.flags, 65539);
    EXPECT_EQ(call.startFont, (FontChoice{"Verdana", 10, false, true, true}));
    const ElementStyle& webmaster = window->style().elements[kWebmaster];
    EXPECT_EQ(webmaster.fontName, "DejaVu Serif");
    EXPECT_EQ(webmaster.fontSize, 9.75f);
    EXPECT_TRUE(webmaster.fontBold);
    EXPECT_FALSE(webmaster.fontItalic);
    EXPECT_TRUE(webmaster.fontUnderline);
    EXPECT_EQ(window->lbl[kWebmaster]->font().family(), "DejaVu Serif");
    // Only the normal text carries its font to the links.
    EXPECT_EQ(window->style().elements[kUnvisitedLink].fontName, "Verdana");
}

TEST_F(QuendoWindow, TheNormalTextsFontIsCarriedToTheLinks) {
    auto window = open();
    script->expectPopupMenu(0).expectFont(FontChoice{"DejaVu Sans Mono", 14, true, true, true});
    click(window->lbl[kText]);
    EXPECT_EQ(script->calls().back().startFont, (FontChoice{"Verdana", 10, false, false, false}));
    // Without effects the dialog gives back the underline it was opened with.
    const ElementStyle& text = window->style().elements[kText];
    EXPECT_EQ(text, (ElementStyle{0xFFFFFF, "DejaVu Sans Mono", 14, true, true, false}));
    for (int link : {kUnvisitedLink, kActiveLink, kVisitedLink}) {
        const ElementStyle& e = window->style().elements[static_cast<size_t>(link)];
        EXPECT_EQ(e,
                  (ElementStyle{modMain::defaultStyle().elements[static_cast<size_t>(link)].colour,
                                "DejaVu Sans Mono", 14, true, true, true}))
            << link;
        EXPECT_TRUE(window->lbl[static_cast<size_t>(link)]->font().underline());
    }
}

TEST_F(QuendoWindow, TheTitleKeepsTheUnderlineItWasLoadedWith) {
    folder.write("PageStyles.xml",
                 "<Root><Title><fontunderline>True</fontunderline>"
                 "<fontname>Verdana</fontname></Title></Root>");
    auto window = open();
    // A face that is not installed is kept by name and shown in a face that is.
    EXPECT_EQ(window->style().elements[kTitle].fontName, "Verdana");
    const QString shown = QFontInfo(window->lbl[kTitle]->font()).family();
    EXPECT_TRUE(QFontDatabase::families().contains(shown)) << shown.toStdString();
    script->expectPopupMenu(0).expectFont(FontChoice{"DejaVu Serif", 20, false, false, false});
    click(window->lbl[kTitle]);
    EXPECT_TRUE(window->style().elements[kTitle].fontUnderline);
    EXPECT_EQ(window->style().elements[kTitle].fontSize, 20);
    EXPECT_TRUE(window->lbl[kTitle]->font().underline());
}

TEST_F(QuendoWindow, TheCheckBoxHidesAndShowsTheLine) {
    folder.write("PageStyles.xml", "<Root><showhline>0</showhline></Root>");
    auto window = open();
    // Loading unticked the box (hiding the line) and then cleared the changed flag.
    EXPECT_FALSE(window->chkShowHline->isChecked());
    EXPECT_FALSE(window->Line1->isVisible());
    EXPECT_FALSE(window->Line2->isVisible());
    EXPECT_FALSE(window->isDirty);

    click(window->chkShowHline);
    EXPECT_TRUE(window->Line1->isVisible());
    EXPECT_TRUE(window->Line2->isVisible());
    EXPECT_TRUE(window->isDirty);
    click(window->chkShowHline);
    EXPECT_FALSE(window->Line1->isVisible());
    EXPECT_FALSE(window->Line2->isVisible());
    EXPECT_EQ(window->style().showHline, 0);
}

TEST_F(QuendoWindow, ABackgroundClickChangesThePageColour) {
    auto window = open();
    script->expectColour(0x336699);
    // Away from every label.
    QTest::mouseClick(window->picBackPage, Qt::LeftButton, {}, QPoint(400, 60));
    EXPECT_TRUE(window->isDirty);
    EXPECT_EQ(script->calls().back().startColour, 0xC00000u);
    EXPECT_EQ(script->calls().back().flags, 3);
    EXPECT_EQ(window->style().backColour, 0x336699u);
    EXPECT_EQ(window->picBackPage->palette().color(QPalette::Window), QColor(0x99, 0x66, 0x33));
}

TEST_F(QuendoWindow, SaveWritesThePagesAndTheFileThenEnds) {
    auto window = open();
    script->expectColour(0x0AFF00);
    click(window->lbl[kVisitedLink]);
    press(*window, "cmdSave");
    EXPECT_TRUE(window->ended());
    EXPECT_FALSE(window->isDirty);
    EXPECT_NE(file("PageStyles.xml").find("<VisitedLink>\r\n\t\t<colour>720640</colour>"),
              std::string::npos);
    EXPECT_NE(file("Template.htm").find("vlink=\"#00FF0A\""), std::string::npos);
}

TEST_F(QuendoWindow, ASaveThatCannotWriteThePageStylesKeepsTheWindowOpen) {
    std::filesystem::create_directory(folder.path() / "PageStyles.xml");
    auto window = open();
    script->expectColour(0x000080);
    click(window->lbl[kActiveLink]);
    script->expectMessage(MessageResult::Ok);
    press(*window, "cmdSave");
    const auto& warning = script->calls().back();
    EXPECT_EQ(warning.title, "Error 75");
    EXPECT_EQ(warning.text.rfind("An error occured whilst saving the changes.\r", 0), 0u)
        << warning.text;
    EXPECT_EQ(warning.buttons, MessageButtons::Ok);
    EXPECT_EQ(warning.icon, MessageIcon::Exclamation);
    EXPECT_FALSE(window->ended());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isDirty);
    // The pages were generated before the file failed.
    EXPECT_NE(file("Template.htm").find("alink=\"#800000\""), std::string::npos);
}

TEST_F(QuendoWindow, LoadingWarnsOfAFileItCannotReadWholeOrAValueItCannotUse) {
    folder.write("PageStyles.xml",
                 "<Root><Title><colour>255</colour></Title><Text><fontsize>10</size></Text>");
    script->expectMessage(MessageResult::Ok);
    auto window = open();
    ASSERT_EQ(script->calls().size(), 1u);
    EXPECT_EQ(script->calls()[0].title, "Error 1");
    EXPECT_NE(script->calls()[0].text.find("Unclosed tag fontsize in file"), std::string::npos);
    // What could be read is shown.
    EXPECT_EQ(window->style().elements[kTitle].colour, 255u);
    EXPECT_FALSE(window->isDirty);

    folder.write("PageStyles.xml",
                 "<Root><showhline>0</showhline><backcolour>blue</backcolour></Root>");
    script->expectMessage(MessageResult::Ok);
    window = open();
    EXPECT_EQ(script->calls().back().title, "Error 13");
    EXPECT_EQ(script->calls().back().text, "Type mismatch");
    EXPECT_EQ(script->calls().back().icon, MessageIcon::Exclamation);
    // The load stopped after the check box changed, so the changed flag stays set.
    EXPECT_FALSE(window->Line1->isVisible());
    EXPECT_TRUE(window->isDirty);
}

TEST_F(QuendoWindow, Screenshot) {
    folder.write("PageStyles.xml", "<Root><Text><fontsize>10</fontsize></Text></Root>");
    auto window = open();
    EXPECT_EQ(platform::ui::testing::screenshot(*window, "quendo-frmMain").size(), QSize(480, 400));
}

}  // namespace
