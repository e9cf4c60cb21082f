#pragma once
// frmMain: Tovrek's window. It is loaded hidden when the plugin is constructed and shows the
// configuration as it stands. ShowOptions hands it a copy to edit: OK hands the copy back,
// Cancel (or closing the window, or Esc) drops it. Closing only hides it.

#include <QIcon>

#include <cstdint>
#include <map>
#include <optional>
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
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    std::vector<QIcon> imgButtons;

    void Form_Load();
    void cboSites_Click();
    void cmdAdd_Click();
    void cmdRemove_Click();
    void cmdOK_Click();
    void cmdCancel_Click();
    void RefreshFolderList();

    // Shows the window modally on `config` and returns the edited copy when OK closed it,
    // nothing when it was cancelled or closed. A handler's failure (which hides the window)
    // passes to the caller and the copy is dropped.
    std::optional<ConfigEdit> edit(const Config& config, const std::vector<std::string>& sites);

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

    modMain& module_;
    // The copy being edited, and whether OK took it.
    ConfigEdit edit_{Config{}};
    bool accepted_ = false;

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
