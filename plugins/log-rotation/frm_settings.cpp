#include "frm_settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <exception>
#include <string>

#include "platform/errors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace tarrow {

namespace ui = platform::ui;
using ui::named;

namespace {

constexpr const char* kCaption = "Tarrow";

}  // namespace

frmSettings::frmSettings(Settings settings, Apply apply)
    : Form("frmSettings", kCaption),
      Label2(named(new QLabel("Enter log cycle settings:", this), "Label2")),
      Label1(named(new QLabel("Cycle Time", this), "Label1")),
      txtCycleTime(named(new QLineEdit(this), "txtCycleTime")),
      Label3(named(new QLabel("(24 Hour Format)", this), "Label3")),
      chkLogTime(named(new QCheckBox("Add the time to folder names", this), "chkLogTime")),
      cmdOK(named(new QPushButton("&OK", this), "cmdOK")),
      cmdCancel(named(new QPushButton("&Cancel", this), "cmdCancel")),
      settings_(std::move(settings)),
      apply_(std::move(apply)) {
    ui::setClientSize(this, 250, 152);
    ui::placeControls(this, {
                                {"Label2", 16, 16, 134, 13},
                                {"Label1", 24, 40, 51, 13},
                                {"txtCycleTime", 88, 40, 49, 19},
                                {"Label3", 144, 40, 83, 13},
                                {"chkLogTime", 24, 64, 169, 25},
                                {"cmdOK", 72, 112, 81, 25},
                                {"cmdCancel", 160, 112, 81, 25},
                            });

    setTabOrder(txtCycleTime, chkLogTime);
    setTabOrder(chkLogTime, cmdOK);
    setTabOrder(cmdOK, cmdCancel);
    ui::setDefaultButton(cmdOK);
    ui::setCancelButton(cmdCancel);

    onClick(cmdOK, &frmSettings::cmdOK_Click);
    onClick(cmdCancel, &frmSettings::cmdCancel_Click);

    Form_Load();
}

void frmSettings::Form_Load() {
    txtCycleTime->setText(QString::fromStdString(settings_.CycleTime.at(1)));
    chkLogTime->setChecked(settings_.LogTime);
    txtCycleTime->setFocus();
}

void frmSettings::cmdOK_Click() {
    settings_.CycleTime.at(1) = txtCycleTime->text().toStdString();
    settings_.LogTime = chkLogTime->isChecked();
    try {
        apply_(settings_);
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

}  // namespace tarrow
