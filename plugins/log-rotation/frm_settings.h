#pragma once
// frmSettings: sets the time of the first cycle and whether archive folder names carry the
// time. The window edits a copy of the plugin's settings and hands it back on OK, which
// applies and saves it; Cancel drops it. It is made when shown and discarded when closed.

#include <QPointer>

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

// One plugin object's settings window: made when shown, discarded when closed.
class SettingsWindow {
  public:
    SettingsWindow() = default;
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;
    ~SettingsWindow();

    // Makes the window on a copy of `settings` and shows it modally; returns when it is
    // closed. While it is open (a call further up the call chain) it is brought forward
    // instead. A handler's failure that ended the window is rethrown here.
    void show(const Settings& settings, frmSettings::Apply apply);

  private:
    QPointer<frmSettings> window_;
};

}  // namespace tarrow
