#include "frm_settings.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "mod_main.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace morvit {

namespace ui = platform::ui;
using ui::named;

namespace {

constexpr const char* kCaption = "Morvit";

}  // namespace

frmSettings::frmSettings()
    : Form("frmSettings", kCaption),
      Label1(named(new QLabel("Add or remove URL entries below:", this), "Label1")),
      lstEntries(named(new QListWidget(this), "lstEntries")),
      cmdAdd(named(new QPushButton("&Add", this), "cmdAdd")),
      cmdRemove(named(new QPushButton("&Remove", this), "cmdRemove")),
      Line1(nullptr),
      Line2(nullptr),
      cmdClose(named(new QPushButton("&Close", this), "cmdClose")) {
    ui::setClientSize(this, 312, 210);
    ui::place(Label1, 8, 8, 164, 13);
    ui::place(lstEntries, 8, 32, 241, 121);
    ui::place(cmdAdd, 256, 32, 49, 25);
    ui::place(cmdRemove, 256, 64, 49, 25);
    ui::EtchedLine line = ui::makeEtchedLine(this, 8, 304, 168);
    Line1 = named(line.dark, "Line1");
    Line2 = named(line.light, "Line2");
    ui::place(cmdClose, 224, 176, 81, 25);

    lstEntries->setSelectionMode(QAbstractItemView::SingleSelection);
    setTabOrder(lstEntries, cmdAdd);
    setTabOrder(cmdAdd, cmdRemove);
    setTabOrder(cmdRemove, cmdClose);
    lstEntries->setFocus();

    onClick(cmdAdd, &frmSettings::cmdAdd_Click);
    onClick(cmdRemove, &frmSettings::cmdRemove_Click);
    onClick(cmdClose, &frmSettings::cmdClose_Click);

    Form_Load();
}

void frmSettings::Form_Load() {
    RefreshList();
}

void frmSettings::RefreshList() {
    lstEntries->clear();
    const int16_t n = modMain::entryCount();
    for (int16_t k = 1; k <= n; ++k) {
        const auto index = static_cast<size_t>(k);
        lstEntries->addItem(
            QString::fromStdString(modMain::From[index] + " -> " + modMain::To[index]));
    }
}

void frmSettings::cmdAdd_Click() {
    std::string from = ui::dialogs().inputBox("URL to modify:", kCaption, "");
    if (from.empty()) {
        return;
    }
    std::string to = ui::dialogs().inputBox("Modified URL:", kCaption, "");
    if (to.empty()) {
        return;
    }
    // Typed with "/" the entry would never match: resources use "\".
    modMain::addEntry(modMain::asResource(from), modMain::asResource(to));
    RefreshList();
}

void frmSettings::cmdRemove_Click() {
    const auto selected = lstEntries->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    modMain::removeEntry(lstEntries->row(selected.front()));
    RefreshList();
}

void frmSettings::cmdClose_Click() {
    close();
}

void showSettingsWindow() {
    static QPointer<frmSettings> window;
    ui::showModalOnce(window);
}

}  // namespace morvit
