#include "frm_settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <exception>
#include <string>

#include "mod_main.h"
#include "platform/errors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace tarrow {

namespace ui = platform::ui;
using ui::named;

namespace {

constexpr const char* kCaption = "Tarrow";

QPointer<frmSettings> window;

}  // namespace

frmSettings::frmSettings()
    : Form("frmSettings", kCaption),
      Label2(named(new QLabel("Enter log cycle settings:", this), "Label2")),
      Label1(named(new QLabel("Cycle Time", this), "Label1")),
      txtCycleTime(named(new QLineEdit(this), "txtCycleTime")),
      Label3(named(new QLabel("(24 Hour Format)", this), "Label3")),
      chkLogTime(named(new QCheckBox("Add the time to folder names", this), "chkLogTime")),
      cmdOK(named(new QPushButton("&OK", this), "cmdOK")),
      cmdCancel(named(new QPushButton("&Cancel", this), "cmdCancel")),
      TimCheck(named(new QTimer(this), "TimCheck")) {
    ui::setClientSize(this, 250, 152);

    ui::place(Label2, 16, 16, 134, 13);
    ui::place(Label1, 24, 40, 51, 13);
    ui::place(txtCycleTime, 88, 40, 49, 19);
    ui::place(Label3, 144, 40, 83, 13);
    ui::place(chkLogTime, 24, 64, 169, 25);
    ui::place(cmdOK, 72, 112, 81, 25);
    ui::place(cmdCancel, 160, 112, 81, 25);

    setTabOrder(txtCycleTime, chkLogTime);
    setTabOrder(chkLogTime, cmdOK);
    setTabOrder(cmdOK, cmdCancel);
    ui::setDefaultButton(cmdOK);
    ui::setCancelButton(cmdCancel);

    TimCheck->setInterval(kCheckPeriodMs);
    TimCheck->stop();

    onClick(cmdOK, &frmSettings::cmdOK_Click);
    onClick(cmdCancel, &frmSettings::cmdCancel_Click);
    // The check traps its own errors: a tick never closes the window.
    connect(TimCheck, &QTimer::timeout, this, [this] { TimCheck_Timer(); });

    Form_Load();
}

void frmSettings::Form_Load() {
    txtCycleTime->setText(QString::fromStdString(modMain::CycleTime.at(1)));
    chkLogTime->setChecked(modMain::LogTime);
    txtCycleTime->setFocus();
}

void frmSettings::cmdOK_Click() {
    modMain::CycleTime.at(1) = txtCycleTime->text().toStdString();
    modMain::LogTime = chkLogTime->isChecked();
    try {
        modMain::WriteSettings();
    } catch (...) {
        const platform::Error e = platform::errorFrom(std::current_exception(), "WriteSettings");
        // The new values apply already and are written again at shut-down; the window stays
        // open, so the user sees that they are not saved yet.
        ui::dialogs().messageBox("The settings could not be saved.\nError " +
                                     std::to_string(e.number()) + ": " + e.description(),
                                 kCaption, ui::MessageButtons::Ok, ui::MessageIcon::Exclamation);
        return;
    }
    close();
}

void frmSettings::cmdCancel_Click() {
    close();
}

void frmSettings::TimCheck_Timer() {
    modMain::CheckCycles();
}

frmSettings& settingsWindow() {
    if (window.isNull()) {
        ui::requireWindows("frmSettings");
        window = new frmSettings();
    }
    return *window;
}

void showSettingsWindow() {
    frmSettings& shown = settingsWindow();
    if (!shown.isVisible()) {
        shown.Form_Load();
    }
    // Closed, the window object stays (hidden) with its timer.
    ui::showModalKept(shown);
}

void releaseSettingsWindow() {
    delete window.data();
}

}  // namespace tarrow
