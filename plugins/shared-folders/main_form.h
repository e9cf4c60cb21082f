#pragma once
// What the module reads from and writes to the window frmMain, which holds the site choice,
// the computer name, the login and the folder list. The window implements it; the module
// never includes the window's Qt code.

#include <cstdint>
#include <string>

namespace tovrek {

// The window's text boxes.
enum class TextBox { CompName, User, Pass };

class MainForm {
  public:
    virtual ~MainForm() = default;

    // cboSites: the host's sites in the order given. Selecting an entry (or clearing the
    // list) runs cboSites_Click, which sets CurrentSite.
    virtual void clearSites() = 0;
    virtual void addSite(const std::string& name) = 0;
    virtual int siteCount() const = 0;
    virtual void selectSite(int position) = 0;
    // The selected position, 0-based; -1 when nothing is selected.
    virtual int selectedSite() const = 0;
    virtual std::string siteName(int position) const = 0;

    // For Pass: the password typed into the box, or, while the box is empty, the one the
    // program set last.
    virtual std::string text(TextBox box) const = 0;
    // Sets a text box as the program does (not as the user types). A password set this way is
    // kept, never shown: the box empties and notes that a password is set.
    virtual void setText(TextBox box, const std::string& value) = 0;

    // The load handler: fills lstFolders anew from VF.
    virtual void Form_Load() = 0;
    // Row `row` (1-based) of lstFolders shows these hits and last hit. Like the text of
    // TextBox::CompName, callable from a request's pass: it touches no Qt object.
    virtual void setFolderRow(int16_t row, const std::string& hits, const std::string& lastHit) = 0;

    // The unload request: the window hides itself and stays loaded.
    virtual void requestUnload() = 0;
};

}  // namespace tovrek
