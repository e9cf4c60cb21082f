#pragma once
// frmSettings: lists the rewrite entries and adds and removes them. The window holds no
// data of its own; it works on modMain's table, so a change applies to the next request at
// once and reaches Morvit.xml at shut-down.

#include "platform/ui/form.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace platform::ui {
class LineControl;
}

namespace morvit {

class frmSettings : public platform::ui::Form {
  public:
    frmSettings();

    QLabel* Label1;
    QListWidget* lstEntries;
    QPushButton* cmdAdd;
    QPushButton* cmdRemove;
    platform::ui::LineControl* Line1;
    platform::ui::LineControl* Line2;
    QPushButton* cmdClose;

    void Form_Load();
    void RefreshList();
    void cmdAdd_Click();
    void cmdRemove_Click();
    void cmdClose_Click();
};

// Creates the settings window if it does not exist yet and shows it modally; returns when
// the window is closed.
void showSettingsWindow();

}  // namespace morvit
