#include "frm_settings.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace morvit {

namespace ui = platform::ui;
using ui::named;

namespace {

constexpr const char* kCaption = "Morvit";

}  // namespace

frmSettings::frmSettings(RewriteTable table, Commit commit)
    : Form("frmSettings", kCaption),
      Label1(named(new QLabel("Add or remove URL entries below:", this), "Label1")),
      lstEntries(named(new QListWidget(this), "lstEntries")),
      cmdAdd(named(new QPushButton("&Add", this), "cmdAdd")),
      cmdRemove(named(new QPushButton("&Remove", this), "cmdRemove")),
      Line1(nullptr),
      Line2(nullptr),
      cmdClose(named(new QPushButton("&Close", this), "cmdClose")),
      table_(std::move(table)),
      commit_(std::move(commit)) {
    ui::setClientSize(this, 312, 210);
    ui::placeControls(this, {
                                {"Label1", 8, 8, 164, 13},
                                {"lstEntries", 8, 32, 241, 121},
                                {"cmdAdd", 256, 32, 49, 25},
                                {"cmdRemove", 256, 64, 49, 25},
                                {"cmdClose", 224, 176, 81, 25},
                            });
    ui::EtchedLine line = ui::makeEtchedLine(this, 8, 304, 168);
    Line1 = named(line.dark, "Line1");
    Line2 = named(line.light, "Line2");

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
    const int16_t n = table_.entryCount();
    for (int16_t k = 1; k <= n; ++k) {
        const auto index = static_cast<size_t>(k);
        lstEntries->addItem(QString::fromStdString(table_.From[index] + " -> " + table_.To[index]));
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
    table_.addEntry(asResource(from), asResource(to));
    commit_(table_);
    RefreshList();
}

void frmSettings::cmdRemove_Click() {
    const auto selected = lstEntries->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    table_.removeEntry(lstEntries->row(selected.front()));
    commit_(table_);
    RefreshList();
}

void frmSettings::cmdClose_Click() {
    close();
}

}  // namespace morvit
