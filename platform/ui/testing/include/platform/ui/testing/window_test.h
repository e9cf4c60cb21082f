#pragma once
// Window tests: start a window, press its buttons by name, answer its dialogs from a script,
// and keep a screenshot in the build's screenshots folder, so that a window's tests are its
// cases alone.
//
//     class FrmSettingsTest : public platform::ui::testing::WindowTest {};
//     TEST_F(FrmSettingsTest, AddsAnEntry) {
//         ASSERT_TRUE(withModalWindow([&] { plugin->ShowOptions(); }, [&](QDialog& window) {
//             script->expectInput("\\old.htm").expectInput("\\new.htm");
//             press(window, "cmdAdd");
//             EXPECT_EQ(rows(window, "lstEntries"), QStringList{"\\old.htm -> \\new.htm"});
//         }));
//     }
//
// The test program's main (zalvo_test's WINDOW option, or a plugin's WINDOW_TESTS) makes one
// QApplication on Qt's offscreen platform unless QT_QPA_PLATFORM names another.

#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/form.h"
#include "platform/ui/scripted_dialogs.h"

namespace platform::ui::testing {

// Runs `open`, which shows a window modally (a plugin's ShowOptions, showModalOnce), and runs
// `steps` on that window once it is up. A window the steps leave open is closed, so a failing
// step cannot hang the test. False (and a test failure) when no modal window came up.
bool withModalWindow(const std::function<void()>& open, const std::function<void(QDialog&)>& steps);

// Shows a window that is not modal and waits until it is active; false when it does not
// become active in time.
bool showWindow(QWidget& window);

// Clicks the button `name` of `window` with the mouse, as a person would. std::logic_error
// when the window has no such button; a test failure when it is hidden or disabled.
void press(QWidget& window, const char* name);

// The texts of the rows of a list, and a row selected by a mouse click on it.
QStringList rows(const QListWidget& list);
QStringList rows(const QWidget& window, const char* listName);
void selectRow(QListWidget& list, int row);

// The object names of the controls that hold the focus as Tab is pressed `presses` times,
// starting from the control that has it when the window is active (presses + 1 names).
QStringList tabOrder(QWidget& window, int presses);

// What a person sees of a window's layout: a test failure for each control (a named direct
// child, shown) that reaches outside the client area, is empty, or overlaps another. Controls
// drawn as one (an etched line's two halves) are named together in a group of `drawnAsOne`.
void expectControlsApart(QWidget& window, const std::vector<QStringList>& drawnAsOne = {});

// Saves what `window` shows as <build>/screenshots/<name>.png and returns the image. A test
// failure when the file cannot be written or the window's font is not an installed one.
QImage screenshot(QWidget& window, const std::string& name);
// The folder screenshots go to.
std::string screenshotFolder();

// A fixture with scripted dialogs installed for the test's lifetime: every dialog a window
// opens is answered from `script`, and a dialog the test did not expect fails the test.
class WindowTest : public ::testing::Test {
  protected:
    WindowTest();

    std::shared_ptr<ScriptedDialogs> script;

  private:
    ScopedDialogs useScript_;
};

}  // namespace platform::ui::testing
