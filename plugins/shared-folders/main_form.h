#pragma once
// What the module tells the window frmMain. The window implements it; the module never
// includes the window's Qt code and never reads a control: the window edits a copy of the
// configuration and hands it back (modMain::applyEdit).

#include <cstdint>
#include <string>
#include <vector>

namespace tovrek {

struct Config;

class MainForm {
  public:
    virtual ~MainForm() = default;

    // Shows `config` in the controls as a fresh copy to edit, with `sites` in cboSites and
    // the site at config.SiteNo chosen; a password is never shown: the box is empty and
    // notes that one is set.
    virtual void load(const Config& config, const std::vector<std::string>& sites) = 0;
    // The row of folder `slot` (1-based, of the live table) shows these hits and last hit
    // (soon while the window is open, else when it is shown). Callable from a request's pass: it
    // touches no Qt object.
    virtual void setFolderRow(int16_t slot, const std::string& hits,
                              const std::string& lastHit) = 0;
    // The unload request: the window hides itself and stays loaded.
    virtual void requestUnload() = 0;
};

}  // namespace tovrek
