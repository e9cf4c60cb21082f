#include "frm_settings.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <utility>

#include "frm_settings_window.h"
#include "mod_main.h"
#include "platform/errors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace morvit {

namespace ui = platform::ui;

namespace {

constexpr const char* kCaption = "Morvit";

template <class Control>
Control* named(Control* control, const char* name) {
    control->setObjectName(name);
    return control;
}

}  // namespace

template <class Handler>
void frmSettings::connectClick(QPushButton* button, Handler handler) {
    connect(button, &QPushButton::clicked, this, [this, handler] {
        try {
            (this->*handler)();
        } catch (...) {
            failure_ = std::current_exception();
            close();
        }
    });
}

frmSettings::frmSettings()
    : Label1(named(new QLabel("Add or remove URL entries below:", this), "Label1")),
      lstEntries(named(new QListWidget(this), "lstEntries")),
      cmdAdd(named(new QPushButton("&Add", this), "cmdAdd")),
      cmdRemove(named(new QPushButton("&Remove", this), "cmdRemove")),
      Line1(nullptr),
      Line2(nullptr),
      cmdClose(named(new QPushButton("&Close", this), "cmdClose")) {
    setObjectName("frmSettings");
    setWindowTitle(kCaption);
    setFont(ui::windowFont());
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

    connectClick(cmdAdd, &frmSettings::cmdAdd_Click);
    connectClick(cmdRemove, &frmSettings::cmdRemove_Click);
    connectClick(cmdClose, &frmSettings::cmdClose_Click);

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
    modMain::addEntry(from, to);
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
    // Without a QApplication (a server started without a user interface) a window cannot be
    // made at all; say so instead of letting Qt end the process.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        throw platform::Error(platform::err::InvalidCall, "ShowOptions",
                              "The settings window cannot be shown without a user interface");
    }
    static QPointer<frmSettings> window;
    if (!window.isNull() && window->isVisible()) {
        // Already open further up this call chain: bring it forward; it ends there.
        window->raise();
        window->activateWindow();
        return;
    }
    if (window.isNull()) {
        window = new frmSettings();
    }
    window->exec();
    // Closed: the window is discarded, and the next call makes a fresh one.
    std::exception_ptr failure = window.isNull() ? nullptr : window->takeFailure();
    delete window.data();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace morvit
