#pragma once
// frmSettings: sets the time of the first cycle and whether archive folder names carry the
// time. The window edits a copy of the plugin's settings and hands it back on OK, which
// applies and saves it; Cancel drops it. It is made when shown and discarded when closed.

#include <functional>

#include "mod_main.h"
#include "platform/ui/form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarrow {

class frmSettings : public platform::ui::Form {
  public:
    // What OK does with the edited settings; a failure keeps the window open.
    using Apply = std::function<void(const Settings&)>;

    frmSettings(Settings settings, Apply apply);

    QLabel* Label2;
    QLabel* Label1;
    QLineEdit* txtCycleTime;
    QLabel* Label3;
    QCheckBox* chkLogTime;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    void Form_Load();
    void cmdOK_Click();
    void cmdCancel_Click();

    // The settings as the window holds them.
    const Settings& settings() const { return settings_; }

  private:
    Settings settings_;
    Apply apply_;
};

}  // namespace tarrow
