// frmSettings driven as a person would, through the real plugin: the test program's scratch
// copy of Morvit, with no Morvit.xml at the start of a test; ShowOptions opens the window
// modally, and the steps press its buttons while the scripted Dialogs answer the prompts.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/izalvo.h"
#include "host/request.h"
#include "host/testing/plugin_test.h"
#include "platform/files.h"
#include "platform/ui/testing/window_test.h"

namespace {

using platform::ui::DialogKind;
using platform::ui::UnexpectedDialog;
using namespace platform::ui::testing;

class FrmSettingsTest : public zalvo::testing::PluginTest<"Morvit", WindowTest> {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        std::filesystem::remove_all(file("Morvit.xml"));
        plugin = create();
    }

    void withWindow(const std::function<void(QDialog&)>& steps) {
        withModalWindow([&] { plugin->ShowOptions(); }, steps);
    }

    static QListWidget& list(QDialog& window) {
        return platform::ui::child<QListWidget>(window, "lstEntries");
    }
    static QStringList rows(QDialog& window) { return platform::ui::testing::rows(list(window)); }
    static void selectRow(QDialog& window, int row) {
        platform::ui::testing::selectRow(list(window), row);
    }

    // Adds an entry through the window's Add button.
    void add(QDialog& window, const std::string& from, const std::string& to) {
        script->expectInput(from).expectInput(to);
        press(window, "cmdAdd");
    }

    std::string savedFile() {
        plugin->ShutDown();
        return platform::readFile(file("Morvit.xml"));
    }

    std::shared_ptr<zalvo::IZalvo> plugin;
};

TEST_F(FrmSettingsTest, AddAsksBothPromptsAndTheNextRequestIsRewrittenAtOnce) {
    withWindow([&](QDialog& window) {
        EXPECT_TRUE(rows(window).isEmpty());
        add(window, "\\old.htm", "\\new.htm");
        EXPECT_EQ(rows(window), QStringList{"\\old.htm -> \\new.htm"});

        // While the window is still open, the table already applies.
        zalvo::Request request;
        request.Resource = "\\OLD.HTM";
        request.ActualPath = "/srv/site/OLD.HTM";
        request.passTo(*plugin);
        EXPECT_EQ(request.Resource, "\\new.htm");
        EXPECT_EQ(request.ActualPath, "/srv/site/new.htm");
        press(window, "cmdClose");
    });

    ASSERT_EQ(script->calls().size(), 2u);
    EXPECT_EQ(script->calls()[0].text, "URL to modify:");
    EXPECT_EQ(script->calls()[1].text, "Modified URL:");
    for (const auto& call : script->calls()) {
        EXPECT_EQ(call.kind, DialogKind::InputBox);
        EXPECT_EQ(call.title, "Morvit");
        EXPECT_EQ(call.preset, "");
    }
    ASSERT_FALSE(host->log.empty());
    EXPECT_EQ(host->log.back().text, "Modified URL from \"\\old.htm\" to \"\\new.htm\"");
}

TEST_F(FrmSettingsTest, SlashesTypedInEitherPromptBecomeBackslashesAndFilesKeepTheirs) {
    // A stored entry with "/" stays as the file holds it.
    platform::writeFileAtomic(file("Morvit.xml"),
                              "<Morvit><Entry><From>/kept</From><To>/as/is</To></Entry></Morvit>");
    plugin = create();
    withWindow([&](QDialog& window) {
        add(window, "/docs/Old.htm", "/docs/new.htm");
        EXPECT_EQ(rows(window),
                  (QStringList{"/kept -> /as/is", "\\docs\\Old.htm -> \\docs\\new.htm"}));
    });
    zalvo::Request request;
    request.Resource = "\\DOCS\\OLD.HTM";
    request.ActualPath = "/srv/site/DOCS/OLD.HTM";
    request.passTo(*plugin);
    EXPECT_EQ(request.Resource, "\\docs\\new.htm");

    const std::string written = savedFile();
    EXPECT_NE(written.find("<From>/kept</From>"), std::string::npos) << written;
    EXPECT_NE(written.find("<To>/as/is</To>"), std::string::npos) << written;
    EXPECT_NE(written.find("<From>\\docs\\Old.htm</From>"), std::string::npos) << written;
}

TEST_F(FrmSettingsTest, CancellingOrLeavingEitherPromptEmptyAddsNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // "" is cancelled or empty
    };
    const Case cases[] = {
        {"first prompt", {""}},
        {"second prompt", {"\\old.htm", ""}},
    };
    withWindow([&](QDialog& window) {
        for (const auto& c : cases) {
            for (const auto& answer : c.answers) {
                script->expectInput(answer);
            }
            press(window, "cmdAdd");
            EXPECT_TRUE(rows(window).isEmpty()) << c.name;
            EXPECT_EQ(script->pending(), 0u) << c.name;
        }
    });
    EXPECT_EQ(script->calls().size(), 3u);
    EXPECT_EQ(savedFile().find("Entry"), std::string::npos);
}

TEST_F(FrmSettingsTest, RemovingTheMiddleOfThreeKeepsTheOthersInOrder) {
    withWindow([&](QDialog& window) {
        add(window, "\\a", "\\1");
        add(window, "\\b", "\\2");
        add(window, "\\c", "\\3");
        selectRow(window, 1);
        press(window, "cmdRemove");
        EXPECT_EQ(rows(window), (QStringList{"\\a -> \\1", "\\c -> \\3"}));
    });

    // What shut-down wrote is what a new plugin object loads.
    savedFile();
    plugin = create();
    withWindow([&](QDialog& window) {
        EXPECT_EQ(rows(window), (QStringList{"\\a -> \\1", "\\c -> \\3"}));
    });
}

TEST_F(FrmSettingsTest, RemoveWithNoRowSelectedDoesNothing) {
    withWindow([&](QDialog& window) {
        add(window, "\\a", "\\1");
        add(window, "\\b", "\\2");
        ASSERT_TRUE(list(window).selectedItems().isEmpty());
        press(window, "cmdRemove");
        EXPECT_EQ(rows(window), (QStringList{"\\a -> \\1", "\\b -> \\2"}));
    });
}

TEST_F(FrmSettingsTest, RemovingTheOnlyEntryWritesAFileWithoutEntrySections) {
    withWindow([&](QDialog& window) {
        add(window, "\\old.htm", "\\new.htm");
        selectRow(window, 0);
        press(window, "cmdRemove");
        EXPECT_TRUE(rows(window).isEmpty());
    });
    std::string written = savedFile();
    EXPECT_NE(written.find("Morvit"), std::string::npos) << written;
    EXPECT_EQ(written.find("Entry"), std::string::npos) << written;
}

TEST_F(FrmSettingsTest, CloseDiscardsTheWindowAndTheNextShowMakesAFreshOne) {
    QPointer<QDialog> first;
    withWindow([&](QDialog& window) {
        first = &window;
        add(window, "\\a", "\\1");
        press(window, "cmdClose");
        EXPECT_FALSE(window.isVisible());
    });
    EXPECT_TRUE(first.isNull());
    withWindow([&](QDialog& window) {
        // The fresh window lists the table as edited.
        EXPECT_EQ(rows(window), QStringList{"\\a -> \\1"});
        EXPECT_EQ(list(window).selectedItems().size(), 0);
    });
}

TEST_F(FrmSettingsTest, AFailingHandlerEndsTheWindowAndShowOptionsFails) {
    script->setFailureHandler(nullptr);  // the unexpected prompt is this test's point
    bool stillOpen = true;
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        press(*window, "cmdAdd");  // no answer queued: the prompt fails
        stillOpen = window->isVisible();
        if (stillOpen) {
            window->close();
        }
    });
    EXPECT_THROW(plugin->ShowOptions(), UnexpectedDialog);
    EXPECT_FALSE(stillOpen);
    EXPECT_EQ(script->failures().size(), 1u);
}

TEST_F(FrmSettingsTest, EnterInTheListPressesNoButton) {
    withWindow([&](QDialog& window) {
        add(window, "\\a", "\\1");
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        selectRow(window, 0);
        ASSERT_EQ(QApplication::focusWidget(), &list(window));
        // No answer is queued: a prompt opened by Add would fail the test.
        QTest::keyClick(&list(window), Qt::Key_Return);
        EXPECT_EQ(rows(window), QStringList{"\\a -> \\1"});
        for (auto* button : window.findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        }
    });
    EXPECT_EQ(script->calls().size(), 2u);
}

TEST_F(FrmSettingsTest, ShowsItsCaptionsApartInTabOrderWithEveryButtonEnabled) {
    withWindow([&](QDialog& window) {
        EXPECT_EQ(window.windowTitle(), "Morvit");
        EXPECT_EQ(window.size(), QSize(312, 210));
        EXPECT_EQ(platform::ui::child<QLabel>(window, "Label1").text(),
                  "Add or remove URL entries below:");
        struct Button {
            const char* name;
            const char* caption;
        };
        for (auto b : {Button{"cmdAdd", "&Add"}, Button{"cmdRemove", "&Remove"},
                       Button{"cmdClose", "&Close"}}) {
            auto& button = platform::ui::child<QPushButton>(window, b.name);
            EXPECT_EQ(button.text(), b.caption);
            EXPECT_TRUE(button.isEnabled()) << b.name;
        }
        // The separator's two lines are drawn as one; nothing else touches another control.
        expectControlsApart(window, {{"Line1", "Line2"}});
        EXPECT_EQ(tabOrder(window, 4),
                  (QStringList{"lstEntries", "cmdAdd", "cmdRemove", "cmdClose", "lstEntries"}));
    });
}

TEST_F(FrmSettingsTest, Screenshot) {
    withWindow([&](QDialog& window) {
        add(window, "\\old.htm", "\\new.htm");
        add(window, "\\Docs\\Index.HTM", "\\docs\\start.htm");
        QImage image = screenshot(window, "frmSettings");
        EXPECT_EQ(image.size(), QSize(312, 210) * window.devicePixelRatio());
    });
}

}  // namespace
