#pragma once
// frmMain: Tovrek's window. It is loaded hidden when the plugin is constructed and shows the
// configuration as it stands. It works on a copy of the configuration and hands the copy back
// to the module after every change (a folder added or removed, a site chosen, a character
// typed), so every change acts at once; the window has no OK or Cancel. Closing only hides it.

#include <QIcon>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "main_form.h"
#include "platform/ui/form.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace tovrek {

class modMain;

class frmMain : public platform::ui::Form, public MainForm {
  public:
    // `module`: the plugin's state, asked to format the name of a folder added.
    explicit frmMain(modMain& module);

    QLabel* Label4;
    QLabel* Label7;
    QLabel* Label5;
    QLabel* Label8;
    QTreeWidget* lstFolders;
    QPushButton* cmdAdd;
    QPushButton* cmdRemove;
    QGroupBox* Frame1;
    QLabel* Label2;
    QComboBox* cboSites;
    QLabel* Label1;
    QLineEdit* txtCompName;
    QLabel* Label9;
    QLabel* Label3;
    QLineEdit* txtUser;
    QLabel* Label6;
    QLineEdit* txtPass;
    QLabel* Image1;
    QLabel* Image2;
    QFrame* Shape1;
    std::vector<QIcon> imgButtons;

    void Form_Load();
    void cboSites_Click();
    void cmdAdd_Click();
    void cmdRemove_Click();
    void RefreshFolderList();

    // Shows the window modally on `config`; every change made there has been handed to the
    // module when it returns. A handler's failure (which hides the window) passes to the
    // caller; what was handed back before it stays.
    void showOptions(const Config& config, const std::vector<std::string>& sites);

    // MainForm. setFolderRow's values show within a tenth of a second while the window is
    // open, and when it is shown.
    void load(const Config& config, const std::vector<std::string>& sites) override;
    void setFolderRow(int16_t slot, const std::string& hits, const std::string& lastHit) override;
    void requestUnload() override;

  protected:
    // Form_Unload: closing cancels the unload and hides the window.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Writes the rows of pendingRows_ into the list.
    void writePendingRows();
    // Hands the copy to the module and takes a fresh copy of what the module now holds.
    void commit();
    // The computer name or user name box changed: its text goes into the copy's `value`,
    // and the copy is handed back.
    void textChanged(std::string Config::*value, QLineEdit* box);
    // The password box changed: what it holds, hashed, goes into the copy (an emptied box
    // gives back the password set when the window was loaded), and the copy is handed back.
    void passwordChanged();

    modMain& module_;
    // The copy being edited.
    ConfigEdit edit_{Config{}};
    // The password as it was when the copy was loaded: an emptied box gives it back.
    std::string storedPass_;
    // Set while load() fills the controls: that is no change of the user's.
    bool loading_ = false;

    // Hits counted while the window is open, by the live table's slot. A busy site counts
    // hits far faster than anyone reads them: they are written at most ten times a second,
    // and when the window is shown.
    // Written by requests' passes (under the host's plugin lock, touching no Qt object):
    // while the window shows, one queued call starts the timer on the window's thread.
    struct PendingRow {
        std::string hits;
        std::string lastHit;
    };
    std::map<int16_t, PendingRow> pendingRows_;
    bool shown_ = false;
    bool rowsQueued_ = false;
    QTimer* rowTimer_;
};

}  // namespace tovrek
