#pragma once
// frmMain: Quendo's window. A sample page of six labels, one per page element, on the page
// background: a click on a label changes that element's font or colour, a click on the
// background the page colour; the check box shows or hides the line at the page foot. Save
// stores the values, generates the pages and writes PageStyles.xml, then ends the program.

#include <array>
#include <cstdint>

#include "mod_main.h"
#include "platform/ui/form.h"

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;

namespace platform::ui {
class LineControl;
}

namespace quendo {

class frmMain : public platform::ui::Form {
  public:
    // Builds the window and runs Form_Load. Shown with exec(), it returns when the program
    // ends.
    frmMain();

    QLabel* Label1;  // heading
    QLabel* Label2;  // welcome text
    QLabel* Label3;  // "Sample page layout:"
    QLabel* Label4;  // "To apply changes click 'Save'"
    QFrame* picBackPage;
    std::array<QLabel*, kElementCount> lbl;
    platform::ui::LineControl* Line1;
    platform::ui::LineControl* Line2;
    QCheckBox* chkShowHline;
    QPushButton* cmdSave;
    QPushButton* cmdCancel;
    QMenu* mnuPopup;
    QAction* mnuFont;
    QAction* mnuColour;

    // The element the font and colour actions work on.
    int16_t selectedItem = 0;
    // Something may have changed since loading.
    bool isDirty = false;

    void Form_Load();
    void lbl_Click(int index);
    void mnuFont_Click();
    void mnuColour_Click();
    void picBackPage_Click();
    void chkShowHline_Click();
    void cmdSave_Click();
    void cmdCancel_Click();

    // The values the sample shows.
    const PageStyle& style() const { return style_; }
    // True once Save or Cancel ended the program.
    bool ended() const { return ended_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showElement(int index);
    void showBackground();
    void warn(const std::string& title, const std::string& text);
    void endProgram();

    PageStyle style_;
    bool ended_ = false;
};

}  // namespace quendo
