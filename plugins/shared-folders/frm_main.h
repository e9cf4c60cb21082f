#pragma once
// frmMain: Tovrek's window. It is loaded hidden when the plugin is constructed and stays
// loaded: its controls hold the site choice, the computer name and the login that the rest of
// Tovrek reads. There is no OK or Cancel: every change acts at once; the values reach
// Tovrek.xml at shut-down and the host at the next GoOnline. Closing it only hides it.

#include <QIcon>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

class frmMain : public platform::ui::Form, public MainForm {
  public:
    frmMain();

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

    void Form_Load() override;
    void cboSites_Click();
    void cmdAdd_Click();
    void cmdRemove_Click();
    void RefreshFolderList();

    // MainForm. setFolderRow's values show within a tenth of a second while the window is
    // open, and when it is opened. setFolderRow and text(TextBox::CompName) touch no Qt
    // object, so that a request's pass may call them.
    void clearSites() override;
    void addSite(const std::string& name) override;
    int siteCount() const override;
    void selectSite(int position) override;
    int selectedSite() const override;
    std::string siteName(int position) const override;
    std::string text(TextBox box) const override;
    void setText(TextBox box, const std::string& value) override;
    void setFolderRow(int16_t row, const std::string& hits, const std::string& lastHit) override;
    void requestUnload() override;

  protected:
    // Form_Unload: closing cancels the unload and hides the window.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QLineEdit* textBox(TextBox box) const;

    // Writes the rows of pendingRows_ into the list.
    void writePendingRows();

    // The password the program set (a hash, or the clear default). txtPass never shows it:
    // the box holds only what the user types, and while it is empty this one stays.
    std::string storedPassword_;
    // Rows whose hits changed since the list last showed them. A busy site counts hits far
    // faster than anyone reads them: they are written at most ten times a second while the
    // window is open, and at once when it opens.
    struct PendingRow {
        std::string hits;
        std::string lastHit;
    };
    std::map<int16_t, PendingRow> pendingRows_;
    QTimer* rowTimer_;
    // What a request's pass reads or writes here without touching a Qt object, under the
    // host's plugin lock: the rows lstFolders holds, txtCompName's text, whether the window
    // shows, and whether a call to write the pending rows is queued or its timer runs.
    int rowCount_ = 0;
    std::string compName_;
    bool shown_ = false;
    bool rowsQueued_ = false;
};

// frmMain, created hidden the first time.
frmMain& loadMainForm();
// Shows frmMain modally; returns when it is hidden. A handler's failure (which hides the
// window) passes to the caller.
void showMainForm();

}  // namespace tovrek
