#pragma once
// frmSettings: lists the rewrite entries and adds and removes them. The window works on a
// copy of the plugin's table and hands the copy back after every edit, so a change applies
// to the next request at once and reaches Morvit.xml at shut-down; Close only closes.

#include <functional>

#include "mod_main.h"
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
    // What the window does with the table once it was edited.
    using Commit = std::function<void(const RewriteTable&)>;

    frmSettings(RewriteTable table, Commit commit);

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

    // The table as the window holds it.
    const RewriteTable& table() const { return table_; }

  private:
    RewriteTable table_;
    Commit commit_;
};

}  // namespace morvit
