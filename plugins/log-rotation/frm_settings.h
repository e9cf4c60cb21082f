#pragma once
// frmSettings: sets the time of the first cycle and whether archive folder names carry the
// time, and carries the check timer TimCheck. The window holds no data of its own: it reads
// and writes modMain's state and saves through WriteSettings.
//
// The window object is made on first reference, hidden, and kept while any cCallBack lives:
// closing the window with OK or Cancel only hides it, so the checks go on; every showing
// fills the controls from the current state again.

#include "platform/ui/form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarrow {

// The period of the schedule check.
inline constexpr int kCheckPeriodMs = 30000;

class frmSettings : public platform::ui::Form {
  public:
    frmSettings();

    QLabel* Label2;
    QLabel* Label1;
    QLineEdit* txtCycleTime;
    QLabel* Label3;
    QCheckBox* chkLogTime;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QTimer* TimCheck;

    void Form_Load();
    void cmdOK_Click();
    void cmdCancel_Click();
    void TimCheck_Timer();
};

// The window object, made hidden when it does not exist yet. Error 5 when there is no
// QApplication to make windows in.
frmSettings& settingsWindow();
// Fills the window from the current state and shows it modally; returns when it is closed.
// A handler's failure that ended the window is rethrown here.
void showSettingsWindow();
// Discards the window object and its timer (when the last cCallBack goes).
void releaseSettingsWindow();

}  // namespace tarrow
