#pragma once
// frmSettings: lists the rewrite entries and adds and removes them. The window holds no
// data of its own; it works on modMain's table, so a change applies to the next request at
// once and reaches Morvit.xml at shut-down.

#include <QDialog>

#include <exception>
#include <utility>

class QLabel;
class QListWidget;
class QPushButton;

namespace platform::ui {
class LineControl;
}

namespace morvit {

class frmSettings : public QDialog {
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

    // A failure that ended the window: a handler's exception is not let into Qt's event
    // loop; the window closes and the exception is handed to whoever showed it.
    std::exception_ptr takeFailure() { return std::exchange(failure_, nullptr); }

  private:
    template <class Handler>
    void connectClick(QPushButton* button, Handler handler);

    std::exception_ptr failure_;
};

}  // namespace morvit
