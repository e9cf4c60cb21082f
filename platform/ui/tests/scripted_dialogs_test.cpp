#include <QApplication>

#include <gtest/gtest.h>

#include "platform/ui/scripted_dialogs.h"

namespace platform::ui {
namespace {

TEST(ScriptedDialogsTest, AnswersInQueueOrderAndRecordsWhatEachDialogShowed) {
    ScriptedDialogs script;
    script.expectInput("first")
        .expectMessage(MessageResult::No)
        .expectColour(0x00112233u)
        .expectFolder("/home/me/Docs")
        .expectPopupMenu(1)
        .expectInput("");

    EXPECT_EQ(script.inputBox("URL to modify:", "Morvit", "preset"), "first");
    EXPECT_EQ(script.messageBox("Discard?", "Discard changes", MessageButtons::YesNo,
                                MessageIcon::Question),
              MessageResult::No);
    EXPECT_EQ(script.chooseColour(0x00FFFFFFu, kColourRgbInit | kColourFullOpen), 0x00112233u);
    EXPECT_EQ(script.BrowseForFolder(nullptr, "Add Folder"), "/home/me/Docs");
    EXPECT_EQ(script.popupMenu({"&Font", "&Colour"}), 1);
    EXPECT_EQ(script.inputBox("Modified URL:", "Morvit", ""), "");

    EXPECT_EQ(script.pending(), 0u);
    EXPECT_TRUE(script.failures().empty());
    const auto& calls = script.calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].kind, DialogKind::InputBox);
    EXPECT_EQ(calls[0].text, "URL to modify:");
    EXPECT_EQ(calls[0].title, "Morvit");
    EXPECT_EQ(calls[0].preset, "preset");
    EXPECT_EQ(calls[1].buttons, MessageButtons::YesNo);
    EXPECT_EQ(calls[1].icon, MessageIcon::Question);
    EXPECT_EQ(calls[2].startColour, 0x00FFFFFFu);
    EXPECT_EQ(calls[2].flags, 3);
    EXPECT_EQ(calls[3].title, "Add Folder");
    EXPECT_EQ(calls[4].captions, (std::vector<std::string>{"&Font", "&Colour"}));
    EXPECT_EQ(calls[5].text, "Modified URL:");
    // Nothing was shown.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST(ScriptedDialogsTest, UnexpectedDialogIsRecordedReportedAndThrown) {
    ScriptedDialogs script;
    std::vector<std::string> reported;
    script.setFailureHandler([&](const std::string& message) { reported.push_back(message); });

    // Nothing expected at all.
    EXPECT_THROW(script.inputBox("Name?", "Title", ""), UnexpectedDialog);
    // A dialog of another kind than the one queued: the queued answer stays for its dialog.
    script.expectFolder("/tmp");
    EXPECT_THROW(script.messageBox("Oops", "Error 5", MessageButtons::Ok, MessageIcon::Exclamation),
                 UnexpectedDialog);
    EXPECT_EQ(script.pending(), 1u);
    EXPECT_EQ(script.BrowseForFolder(nullptr, "Pick"), "/tmp");

    ASSERT_EQ(script.failures().size(), 2u);
    EXPECT_EQ(script.failures(), reported);
    EXPECT_NE(script.failures()[0].find("input box \"Name?\""), std::string::npos);
    EXPECT_NE(script.failures()[0].find("no dialog"), std::string::npos);
    EXPECT_NE(script.failures()[1].find("message box \"Oops\""), std::string::npos);
    EXPECT_NE(script.failures()[1].find("folder picker"), std::string::npos);
    // Unexpected dialogs are still part of the record of what opened.
    EXPECT_EQ(script.calls().size(), 3u);
}

TEST(ScriptedDialogsTest, PopupAnswerOutsideTheEntriesIsAFailure) {
    ScriptedDialogs script;
    script.expectPopupMenu(2).expectPopupMenu(std::nullopt);
    EXPECT_THROW(script.popupMenu({"&Font", "&Colour"}), UnexpectedDialog);
    EXPECT_EQ(script.popupMenu({"&Font", "&Colour"}), std::nullopt);
    EXPECT_EQ(script.failures().size(), 1u);
}

TEST(ScriptedDialogsTest, FontAndColourCancelAndUnderlineRules) {
    const FontChoice start{"Tahoma", 8, false, false, true};
    const FontChoice picked{"DejaVu Sans", 14, true, true, false};
    ScriptedDialogs script;
    script.expectFont(std::nullopt)
        .expectFont(picked)
        .expectFont(picked)
        .expectColour(std::nullopt)
        .expectMessage(MessageResult::Yes);

    // Cancelled: the start values come back.
    EXPECT_EQ(script.chooseFont(start, kFontScreenFonts), start);
    // Without effects there is no underline choice: the start's underline is kept.
    FontChoice noEffects = script.chooseFont(start, 65539);
    EXPECT_EQ(noEffects.name, "DejaVu Sans");
    EXPECT_EQ(noEffects.size, 14);
    EXPECT_TRUE(noEffects.bold);
    EXPECT_TRUE(noEffects.italic);
    EXPECT_TRUE(noEffects.underline);
    EXPECT_EQ(script.chooseFont(start, 65539 | kFontEffects), picked);
    EXPECT_EQ(script.chooseColour(0x00FF00FFu, kColourRgbInit), std::nullopt);
    // An Ok box has no other answer than Ok.
    EXPECT_EQ(script.messageBox("Saved", "Error 57", MessageButtons::Ok, MessageIcon::Exclamation),
              MessageResult::Ok);
    EXPECT_TRUE(script.failures().empty());
}

TEST(ScriptedDialogsTest, ScopedDialogsReplacesTheProcessWideImplementation) {
    Dialogs* before = &dialogs();
    auto script = std::make_shared<ScriptedDialogs>();
    script->expectInput("typed");
    {
        ScopedDialogs guard(script);
        EXPECT_EQ(&dialogs(), script.get());
        EXPECT_EQ(dialogs().inputBox("Prompt", "Title", ""), "typed");
    }
    EXPECT_EQ(&dialogs(), before);
    EXPECT_EQ(script->calls().size(), 1u);
}

}  // namespace
}  // namespace platform::ui
