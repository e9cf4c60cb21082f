// frmMain driven as a person would, through the real plugin: ShowOptions opens the window
// modally, and a timer works its controls while the scripted Dialogs answer the folder picker
// and the input box. Every change reaches the plugin at once.

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "password.h"
#include "platform/ui/scripted_dialogs.h"
#include "platform/ui/window.h"
#include "tovrek_fixture.h"

namespace {

using platform::Variant;
using platform::ui::DialogKind;
using tovrek_test::Rows;
using tovrek_test::TovrekTest;

class FrmMain : public TovrekTest {
  protected:
    void loadFolders(int count) {
        std::vector<tovrek_test::Section> sections{
            {"Common", {{"VFCount", std::to_string(count)}, {"Pass", "x"}}}};
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            sections.push_back({"VF" + n, {{"Name", "F" + n}, {"Path", "/p/" + n}}});
        }
        writeSettings(sections);
        plugin = create();
    }

    static void click(const char* name) { platform::ui::testing::press(window(), name); }
    static void selectRow(int row) {
        auto& list = control<QTreeWidget>("lstFolders");
        QRect area = list.visualItemRect(list.topLevelItem(row));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, area.center());
    }
    static std::vector<std::string> names() {
        std::vector<std::string> all;
        for (const auto& row : rows()) {
            all.push_back(row[1]);
        }
        return all;
    }

    std::shared_ptr<zalvo::IZalvo> plugin;
};

TEST_F(FrmMain, AddAsksForTheFolderThenItsNameAndListsItAtOnce) {
    loadFolders(0);
    host->formattedNames["My Docs"] = "My_Docs";
    host->calls.clear();
    withWindow(plugin, [&](QDialog&) {
        script->expectFolder("/home/me/Documents").expectInput("My Docs");
        click("cmdAdd");
        EXPECT_EQ(rows(), (Rows{{"/home/me/Documents", "My Docs", "0", "Never"}}));

        // A request while the window is open moves its row's hits and last hit.
        zalvo::Request request;
        request.Resource = "\\My_Docs\\a.txt";
        request.siteName = "Main";
        request.passTo(*plugin);
        EXPECT_EQ(rows(), (Rows{{"/home/me/Documents", "My Docs", "1", "2024-05-06 07:08:09"}}));
    });
    ASSERT_EQ(script->calls().size(), 2U);
    EXPECT_EQ(script->calls()[0].kind, DialogKind::Folder);
    EXPECT_EQ(script->calls()[0].title, "Add Folder");
    EXPECT_EQ(script->calls()[1].kind, DialogKind::InputBox);
    EXPECT_EQ(script->calls()[1].text,
              "Enter a friendly name to help you remember it.\re.g. My Documents");
    EXPECT_EQ(script->calls()[1].title, "Enter Name");
    EXPECT_EQ(script->calls()[1].preset, "Documents");
    EXPECT_EQ(host->operations(), std::vector<std::string>{"FormatName"});
    EXPECT_EQ(host->calls[0].arguments, (std::vector<Variant>{"My Docs", ""}));

    plugin->ShutDown();
    EXPECT_EQ(savedText("VFCount"), "1");
    EXPECT_EQ(savedText("Path", "VF1"), "/home/me/Documents");
    EXPECT_EQ(savedText("Name", "VF1"), "My Docs");
    EXPECT_EQ(savedText("Formatted", "VF1"), "My_Docs");
    EXPECT_EQ(savedText("LastHit", "VF1"), "2024-05-06 07:08:09");
    EXPECT_EQ(savedText("Hits", "VF1"), "1");
}

TEST_F(FrmMain, CancellingEitherDialogOrAnEmptyNameAddsNothing) {
    loadFolders(1);
    struct Case {
        const char* name;
        const char* folder;  // "" is cancelled
        const char* answer;  // nullptr: no input box expected; "" cancelled or empty
        const char* preset;
    };
    const Case cases[] = {
        {"folder dialog cancelled", "", nullptr, ""},
        {"input box cancelled", "/home/me/Music", "", "Music"},
        {"the root offers no name", "/", "", ""},
    };
    withWindow(plugin, [&](QDialog&) {
        for (const auto& c : cases) {
            script->expectFolder(c.folder);
            if (c.answer != nullptr) {
                script->expectInput(c.answer);
            }
            const size_t asked = script->calls().size();
            click("cmdAdd");
            EXPECT_EQ(names(), std::vector<std::string>{"F1"}) << c.name;
            EXPECT_EQ(script->pending(), 0U) << c.name;
            if (c.answer != nullptr) {
                ASSERT_EQ(script->calls().size(), asked + 2) << c.name;
                EXPECT_EQ(script->calls().back().preset, c.preset) << c.name;
            }
        }
        // The root with a name typed in is added.
        script->expectFolder("/").expectInput("Disk");
        click("cmdAdd");
        EXPECT_EQ(rows().back(), (std::vector<std::string>{"/", "Disk", "0", "Never"}));
    });
}

TEST_F(FrmMain, RemoveTakesTheSelectedRowOut) {
    struct Case {
        int folders;
        int selected;  // -1: none
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {3, 1, {"F1", "F3"}},
        {1, 0, {}},
        {2, -1, {"F1", "F2"}},
        {0, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.folders) + " folders, row " + std::to_string(c.selected));
        loadFolders(c.folders);
        host->calls.clear();
        withWindow(plugin, [&](QDialog&) {
            if (c.selected >= 0) {
                selectRow(c.selected);
            }
            click("cmdRemove");
            EXPECT_EQ(names(), c.left);
        });
        EXPECT_TRUE(host->calls.empty()) << "removing makes no host call";
        plugin->ShutDown();
        EXPECT_EQ(savedText("VFCount"), std::to_string(c.left.size()));
    }
}

TEST_F(FrmMain, ASiteChosenWhileOnlineIsTheOneGoOfflineReleases) {
    loadFolders(1);
    plugin->GoOnline();
    withWindow(plugin, [&](QDialog&) {
        auto& list = control<QComboBox>("cboSites");
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_Down);
        EXPECT_EQ(list.currentIndex(), 1);
        // Requests follow the choice at once, the window still open: the pages are the new
        // site's now.
        for (const auto& [site, answered] : {std::pair{"Files", true}, std::pair{"Main", false}}) {
            zalvo::Request request;
            request.Resource = "\\Top.htm";
            request.siteName = site;
            request.passTo(*plugin);
            EXPECT_EQ(request.ActualPath == file("Top.htm"), answered) << site;
        }
    });
    plugin->GoOffline();
    EXPECT_EQ(callsOf("ProtectPath").at(0).arguments[0], Variant(1));
    EXPECT_EQ(callsOf("AddVirtualFolder").at(0).arguments[0], Variant(1));
    EXPECT_EQ(callsOf("UnprotectPath").at(0).arguments[0], Variant(2));
    EXPECT_EQ(callsOf("RemoveVirtualFolder").at(0).arguments[0], Variant(2));
    plugin->ShutDown();
    EXPECT_EQ(savedText("SiteNo"), "1");
}

TEST_F(FrmMain, ThePasswordBoxShowsNoStoredPasswordAndTakesExactlyWhatIsTyped) {
    const std::string oldHash = tovrek::hashPassword("old");
    struct Case {
        std::string stored;  // Pass in Tovrek.xml; empty: none, the default
        std::string typed;
    };
    // Passwords that begin or end with a character of the text they replace.
    const Case cases[] = {
        {"", "test"},
        {"", "letmein"},
        {oldHash, "$ecret"},
        {oldHash, "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        host->calls.clear();
        if (c.stored.empty()) {
            writeSettings({{"Common", {}}});
        } else {
            writeSettings({{"Common", {{"Pass", c.stored}}}});
        }
        plugin = create();
        auto& box = control<QLineEdit>("txtPass");
        EXPECT_EQ(box.text(), "") << "nothing of the stored password is in the box";
        EXPECT_EQ(box.placeholderText(), "A password is set");

        // Left alone, the stored password passes through.
        withWindow(plugin, [&](QDialog&) { control<QLineEdit>("txtUser").setFocus(); });
        plugin->GoOnline();
        const std::string before = callsOf("ProtectPath").back().arguments[3].toText();
        if (!c.stored.empty()) {
            EXPECT_EQ(before, c.stored);
        } else {
            EXPECT_TRUE(tovrek::passwordMatches(tovrek::kDefaultPassword, before)) << before;
        }

        // Selected whole and typed over, as people do.
        withWindow(plugin, [&](QDialog&) {
            box.setFocus();
            box.selectAll();
            QTest::keyClicks(&box, QString::fromStdString(c.typed));
            EXPECT_EQ(box.displayText(),
                      QString(static_cast<qsizetype>(c.typed.size()), QChar('*')));
        });
        plugin->GoOnline();
        const std::string now = callsOf("ProtectPath").back().arguments[3].toText();
        EXPECT_TRUE(tovrek::passwordMatches(c.typed, now)) << now;
        EXPECT_EQ(box.text(), "") << "the clear password does not stay in the box";
        EXPECT_EQ(box.placeholderText(), "A password is set");
        plugin->ShutDown();
        EXPECT_EQ(savedText("Pass"), now);
    }
}

TEST_F(FrmMain, APasswordTypedAndErasedAgainKeepsTheStoredOne) {
    const std::string stored = tovrek::hashPassword("old");
    writeSettings({{"Common", {{"Pass", stored}}}});
    plugin = create();
    withWindow(plugin, [&](QDialog&) {
        auto& box = control<QLineEdit>("txtPass");
        box.setFocus();
        QTest::keyClicks(&box, "ab");
        QTest::keyClick(&box, Qt::Key_Backspace);
        QTest::keyClick(&box, Qt::Key_Backspace);
    });
    plugin->ShutDown();
    EXPECT_EQ(savedText("Pass"), stored);
}

TEST_F(FrmMain, EveryChangeActsAtOnceAndClosingOnlyHides) {
    struct Case {
        const char* name;
        std::function<void(QDialog&)> close;
    };
    const Case cases[] = {
        {"the close box", [](QDialog& w) { w.close(); }},
        {"Esc", [](QDialog&) { QTest::keyClick(&control<QLineEdit>("txtUser"), Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadFolders(2);
        plugin->GoOnline();
        host->calls.clear();
        QPointer<QDialog> shown;
        withWindow(plugin, [&](QDialog& window) {
            shown = &window;
            selectRow(0);
            click("cmdRemove");
            control<QLineEdit>("txtCompName").setFocus();
            QTest::keyClicks(&control<QLineEdit>("txtCompName"), "!");
            control<QLineEdit>("txtUser").setText("someone");
            control<QLineEdit>("txtPass").setFocus();
            QTest::keyClicks(&control<QLineEdit>("txtPass"), "n3w");
            // Enter in a text box presses no button: the window stays, no dialog opens.
            for (const char* box : {"txtCompName", "txtUser", "txtPass"}) {
                QTest::keyClick(&control<QLineEdit>(box), Qt::Key_Return);
                EXPECT_TRUE(window.isVisible()) << box;
            }
            EXPECT_TRUE(script->calls().empty()) << "Enter pressed no Add";

            // The plugin has every change while the window is still open.
            zalvo::Request root;
            root.Resource = "\\";
            root.siteName = "Main";
            root.passTo(*plugin);
            EXPECT_NE(platform::readFile(file("Top.htm")).find("My Computer!"), std::string::npos);
            plugin->GoOnline();
            const std::vector<Variant> protect = callsOf("ProtectPath").back().arguments;
            EXPECT_EQ(protect[2].toText(), "someone");
            EXPECT_TRUE(tovrek::passwordMatches("n3w", protect[3].toText()));
            EXPECT_EQ(callsOf("AddVirtualFolder").size(), 1U) << "only F2 is mapped";

            c.close(window);
            EXPECT_FALSE(window.isVisible());
        });
        ASSERT_FALSE(shown.isNull()) << "hidden, not deleted";
        EXPECT_EQ(shown.data(), &window());
        // Closing kept everything, and it is what is saved.
        EXPECT_EQ(names(), std::vector<std::string>{"F2"});
        EXPECT_EQ(text("txtUser"), "someone");
        EXPECT_EQ(text("txtCompName"), "My Computer!");
        plugin->ShutDown();
        EXPECT_EQ(savedText("VFCount"), "1");
        EXPECT_EQ(savedText("CompName"), "My Computer!");
        EXPECT_EQ(savedText("User"), "someone");
        EXPECT_TRUE(tovrek::passwordMatches("n3w", savedText("Pass")));
        EXPECT_FALSE(window().isVisible());
    }
}

TEST_F(FrmMain, TextSetWhileTheWindowIsHiddenActsAtOnce) {
    loadFolders(0);
    control<QLineEdit>("txtUser").setText("hidden");
    control<QComboBox>("cboSites").setCurrentIndex(1);
    plugin->GoOnline();
    EXPECT_EQ(callsOf("ProtectPath").back().arguments[0], Variant(2));
    EXPECT_EQ(callsOf("ProtectPath").back().arguments[2].toText(), "hidden");
}

TEST_F(FrmMain, HitsCountedWhileTheWindowIsOpenOutliveAddAndRemove) {
    writeSettings({
        {"Common", {{"VFCount", "3"}, {"Pass", "x"}}},
        {"VF1", {{"Name", "A"}, {"Path", "/a"}, {"Formatted", "A"}}},
        {"VF2", {{"Name", "B"}, {"Path", "/b"}, {"Formatted", "B"}, {"Hits", "4"}}},
        {"VF3", {{"Name", "C"}, {"Path", "/c"}, {"Formatted", "C"}}},
    });
    plugin = create();
    const auto hit = [&](const char* resource) {
        zalvo::Request request;
        request.Resource = resource;
        request.siteName = "Main";
        request.passTo(*plugin);
    };
    withWindow(plugin, [&](QDialog&) {
        selectRow(0);
        click("cmdRemove");
        script->expectFolder("/d").expectInput("D");
        click("cmdAdd");
        hit("\\B\\x");
        hit("\\A\\x");
        EXPECT_EQ(rows(), (Rows{{"/b", "B", "5", "2024-05-06 07:08:09"},
                                {"/c", "C", "0", "Never"},
                                {"/d", "D", "0", "Never"}}));
    });
    hit("\\C\\x");
    EXPECT_EQ(rows(), (Rows{{"/b", "B", "5", "2024-05-06 07:08:09"},
                            {"/c", "C", "1", "2024-05-06 07:08:09"},
                            {"/d", "D", "0", "Never"}}));
    plugin->ShutDown();
    EXPECT_EQ(savedText("Hits", "VF1"), "5");
    EXPECT_EQ(savedText("Name", "VF3"), "D");
}

TEST_F(FrmMain, AFailingHandlerHidesTheWindowAndShowOptionsFails) {
    loadFolders(0);
    host->failWith("FormatName", platform::Error(platform::err::InvalidCall, "FormatName"));
    QTimer::singleShot(0, [&] {
        script->expectFolder("/home/me/x").expectInput("x");
        click("cmdAdd");
    });
    EXPECT_THROW(plugin->ShowOptions(), platform::Error);
    EXPECT_FALSE(window().isVisible());
    EXPECT_TRUE(rows().empty()) << "nothing added";
}

TEST_F(FrmMain, ControlsCarryTheirCaptions) {
    loadFolders(0);
    EXPECT_EQ(window().windowTitle(), "Tovrek");
    const std::pair<const char*, const char*> labels[] = {
        {"Label4", "Welcome to Tovrek"},
        {"Label7", "Access your files when away from your computer"},
        {"Label5",
         "Add the folders on your computer that you would like to make available to you "
         "remotely."},
        {"Label8", "Choose Folders"},
        {"Label2", "Use Site:"},
        {"Label1", "Computer Name:"},
        {"Label9", "Enter a User Name and Password so only you have access."},
        {"Label3", "User Name:"},
        {"Label6", "Password:"},
    };
    for (const auto& [name, caption] : labels) {
        EXPECT_EQ(control<QLabel>(name).text().toStdString(), caption) << name;
    }
    EXPECT_EQ(control<QPushButton>("cmdAdd").text(), "&Add");
    EXPECT_EQ(control<QPushButton>("cmdRemove").text(), "&Remove");
    EXPECT_EQ(control<QGroupBox>("Frame1").title(), "Settings");
    for (const char* inFrame : {"cboSites", "txtCompName", "txtUser", "txtPass", "Label9"}) {
        EXPECT_EQ(control<QWidget>(inFrame).parent(), &control<QGroupBox>("Frame1")) << inFrame;
    }
    auto* header = control<QTreeWidget>("lstFolders").headerItem();
    QStringList headers;
    for (int c = 0; c < header->columnCount(); ++c) {
        headers << header->text(c);
    }
    EXPECT_EQ(headers, (QStringList{"Folder", "Friendly Name", "Hits", "Last Hit"}));
    EXPECT_EQ(control<QLabel>("Label4").font().family(),
              platform::ui::windowFont("Arial", 12).family());
    EXPECT_EQ(control<QLabel>("Label2").font().family(), platform::ui::windowFont().family());
}

TEST_F(FrmMain, TabVisitsTheControlsInOrderAndNoControlCoversAnother) {
    loadFolders(1);
    withWindow(plugin, [&](QDialog& window) {
        control<QTreeWidget>("lstFolders").setFocus();
        EXPECT_EQ(platform::ui::testing::tabOrder(window, 7),
                  (QStringList{"lstFolders", "cmdAdd", "cmdRemove", "cboSites", "txtCompName",
                               "txtUser", "txtPass", "lstFolders"}));
        // No button is pressed by Enter.
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        }

        // The heading's picture and lines stand on the band drawn behind them.
        platform::ui::testing::expectControlsApart(
            window, {{"Shape1", "Image1"}, {"Shape1", "Label4"}, {"Shape1", "Label7"}});
        platform::ui::testing::expectControlsApart(control<QGroupBox>("Frame1"));
        for (QWidget* one : window.findChildren<QWidget*>()) {
            if (!one->objectName().isEmpty() && !one->objectName().startsWith("qt_")) {
                EXPECT_TRUE(one->isEnabled()) << one->objectName().toStdString();
            }
        }
    });
}

TEST_F(FrmMain, Screenshot) {
    writeSettings({
        {"Common", {{"VFCount", "2"}, {"CompName", "Den"}, {"Pass", "x"}}},
        {"VF1",
         {{"Hits", "12"},
          {"Name", "Documents"},
          {"Path", "/home/me/Documents"},
          {"LastHit", "2024-05-01 10:00:00"},
          {"Formatted", "Documents"}}},
        {"VF2", {{"Name", "Music"}, {"Path", "/home/me/Music"}, {"Formatted", "Music"}}},
    });
    plugin = create();
    withWindow(plugin, [&](QDialog& window) {
        selectRow(0);
        QImage image = platform::ui::testing::screenshot(window, "Tovrek-frmMain");
        EXPECT_EQ(image.size(), window.size() * window.devicePixelRatio());
    });
}

}  // namespace
