// frmSettings driven as a person would, through the loaded plugin: ShowOptions opens the
// window modally, and a timer works its controls once it is shown.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "platform/ui/testing/window_test.h"
#include "plugin_fixture.h"

namespace {

using platform::ui::child;
using platform::ui::testing::press;
using tarrow::testing::tarrowXml;
using zalvo::testing::LogLine;

class FrmSettings : public tarrow::testing::TarrowFixture<platform::ui::testing::WindowTest> {
  protected:
    // Opens the options window and runs `steps` on it once it is shown.
    void withWindow(const std::function<void(QDialog&)>& steps) {
        platform::ui::testing::withModalWindow([&] { plugin->ShowOptions(); }, steps);
    }

    static QLineEdit& text(QDialog& window) { return child<QLineEdit>(window, "txtCycleTime"); }
    static QCheckBox& check(QDialog& window) { return child<QCheckBox>(window, "chkLogTime"); }
    // Types into the text box as a person does: select all, then the keys.
    static void type(QDialog& window, const QString& keys) {
        text(window).selectAll();
        QTest::keyClicks(&text(window), keys);
    }
};

TEST_F(FrmSettings, CancelLeavesTheStateAndTheFileAsTheyWere) {
    const std::string stored = tarrowXml("False", {{"14:30", "2026-12-06"}});
    writeSettings(stored);
    plugin = copy().create();
    for (const char* key : {"cmdCancel", "Esc"}) {
        SCOPED_TRACE(key);
        withWindow([&](QDialog& window) {
            EXPECT_EQ(text(window).text(), "14:30");
            EXPECT_FALSE(check(window).isChecked());
            type(window, "9:00");
            check(window).setChecked(true);
            if (std::string(key) == "Esc") {
                QTest::keyClick(&text(window), Qt::Key_Escape);
            } else {
                press(window, key);
            }
            EXPECT_FALSE(window.isVisible());
        });
        EXPECT_EQ(readSettings(), stored);
    }
    EXPECT_EQ(shutDownFile(), stored);
    EXPECT_EQ(script->calls().size(), 0U);
}

TEST_F(FrmSettings, OkStoresTheTimeAsTypedWritesAtOnceAndTheChecksGoOn) {
    plugin = copy().create();  // no file: 00:00, ran today, LogTime set
    plugin->GoOnline();
    withWindow([&](QDialog& window) {
        EXPECT_EQ(text(window).text(), "00:00");
        EXPECT_TRUE(check(window).isChecked());
        type(window, "7:05");
        QTest::mouseClick(&check(window), Qt::LeftButton);
        press(window, "cmdOK");
        EXPECT_FALSE(window.isVisible());
    });
    EXPECT_EQ(readSettings(), tarrowXml("False", {{"7:05", "2026-12-07"}}));

    // The window is closed, the timer still runs: due from 07:05 the next day, and the folder
    // is named by the date alone.
    withWindow([&](QDialog& window) {
        EXPECT_EQ(text(window).text(), "7:05");
        EXPECT_FALSE(check(window).isChecked());
        press(window, "cmdCancel");
    });
    EXPECT_EQ(settingsWindow(), nullptr) << "a closed window is discarded";
    EXPECT_TRUE(checkTimer().isActive());
    setNow({2026, 12, 8, 7, 4, 59});
    tick();
    EXPECT_TRUE(host->log.empty());
    setNow({2026, 12, 8, 7, 5, 0});
    tick();
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Cycling log files", false}}));
    EXPECT_TRUE(std::filesystem::is_directory(logs.path() / "Logs" / "2026-12-08"));
}

TEST_F(FrmSettings, ATimeThatIsNoTimeIsSavedAndFailsEveryCheck) {
    plugin = copy().create();
    plugin->GoOnline();
    withWindow([&](QDialog& window) {
        type(window, " noon ");
        QTest::keyClick(&text(window), Qt::Key_Return);  // Enter presses OK
        EXPECT_FALSE(window.isVisible());
        tick();
    });
    EXPECT_EQ(readSettings(), tarrowXml("True", {{" noon ", "2026-12-07"}}));
    EXPECT_EQ(host->log,
              (std::vector<LogLine>{{"Error 13: Type mismatch [TimCheck_Timer]", false}}));
}

TEST_F(FrmSettings, ARunWhileTheWindowIsOpenKeepsItsDateThroughOk) {
    writeSettings(tarrowXml("False", {{"09:00", "2026-12-06"}}));
    plugin = copy().create();
    plugin->GoOnline();
    withWindow([&](QDialog& window) {
        tick();  // due since 09:00: runs, and today is its last run
        type(window, "9:30");
        press(window, "cmdOK");
    });
    EXPECT_EQ(readSettings(), tarrowXml("False", {{"9:30", "2026-12-07"}}));
    tick();  // ran today: not due again
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Cycling log files", false}}));
}

TEST_F(FrmSettings, OnlyTheFirstOfThreeCyclesIsEdited) {
    writeSettings(tarrowXml(
        "True", {{"01:00", "2026-12-01"}, {"02:00", "2026-12-02"}, {"03:00", "2026-12-03"}}));
    plugin = copy().create();
    withWindow([&](QDialog& window) {
        EXPECT_EQ(text(window).text(), "01:00");
        type(window, "06:00");
        press(window, "cmdOK");
    });
    EXPECT_EQ(readSettings(), tarrowXml("True", {{"06:00", "2026-12-01"},
                                                 {"02:00", "2026-12-02"},
                                                 {"03:00", "2026-12-03"}}));
}

TEST_F(FrmSettings, ASaveThatFailsIsShownAndTheWindowStaysOpen) {
    plugin = copy().create();
    std::filesystem::remove_all(settingsPath());
    std::filesystem::create_directories(settingsPath());
    script->expectMessage(platform::ui::MessageResult::Ok);
    withWindow([&](QDialog& window) {
        type(window, "5:00");
        press(window, "cmdOK");
        EXPECT_TRUE(window.isVisible());
        press(window, "cmdCancel");
    });
    ASSERT_EQ(script->calls().size(), 1U);
    EXPECT_EQ(script->calls()[0].kind, platform::ui::DialogKind::MessageBox);
    EXPECT_EQ(script->calls()[0].title, "Tarrow");
    EXPECT_EQ(script->calls()[0].text,
              "The settings could not be saved.\nError 75: "
              "Path/File access error: " +
                  settingsPath());
    std::filesystem::remove_all(settingsPath());
    // The new time applies already and reaches the file at shut-down.
    EXPECT_EQ(shutDownFile(), tarrowXml("True", {{"5:00", "2026-12-07"}}));
}

TEST_F(FrmSettings, ShowsItsCaptionsApartInTabOrderWithOkAsDefaultAndCancelOnEsc) {
    plugin = copy().create();
    withWindow([&](QDialog& window) {
        EXPECT_EQ(window.windowTitle(), "Tarrow");
        EXPECT_EQ(window.size(), QSize(250, 152));
        struct Control {
            const char* name;
            QString caption;
        };
        const Control controls[] = {
            {"Label2", "Enter log cycle settings:"},
            {"Label1", "Cycle Time"},
            {"txtCycleTime", "00:00"},
            {"Label3", "(24 Hour Format)"},
            {"chkLogTime", "Add the time to folder names"},
            {"cmdOK", "&OK"},
            {"cmdCancel", "&Cancel"},
        };
        for (const auto& c : controls) {
            SCOPED_TRACE(c.name);
            auto& widget = child<QWidget>(window, c.name);
            EXPECT_TRUE(widget.isEnabled());
            if (auto* label = qobject_cast<QLabel*>(&widget)) {
                EXPECT_EQ(label->text(), c.caption);
            } else if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
                EXPECT_EQ(button->text(), c.caption);
            } else if (auto* edit = qobject_cast<QLineEdit*>(&widget)) {
                EXPECT_EQ(edit->text(), c.caption);
            }
        }
        EXPECT_TRUE(child<QPushButton>(window, "cmdOK").isDefault());
        EXPECT_FALSE(child<QPushButton>(window, "cmdCancel").isDefault());
        platform::ui::testing::expectControlsApart(window);

        QImage image = platform::ui::testing::screenshot(window, "tarrow-frmSettings");
        EXPECT_EQ(image.size(), QSize(250, 152) * window.devicePixelRatio());

        EXPECT_EQ(
            platform::ui::testing::tabOrder(window, 4),
            (QStringList{"txtCycleTime", "chkLogTime", "cmdOK", "cmdCancel", "txtCycleTime"}));
    });
    // Showing the window starts no checks.
    EXPECT_EQ(findCheckTimer(), nullptr);
}

}  // namespace
