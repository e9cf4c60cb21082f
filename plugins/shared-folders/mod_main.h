#pragma once
// modMain: the state shared by cCallback and frmMain (the folder table VF, the chosen site,
// the services object and the settings of Tovrek.xml) and the procedures that load, save and
// register the configuration and answer requests.
//
// The user name, password and computer name live in frmMain's text boxes and the site choice
// in its site list: every procedure here reads them there, through MainForm.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin/host_services.h"
#include "main_form.h"
#include "platform/errors.h"

namespace brisel {
class ISettings;
}

namespace tovrek {

// One shared folder.
struct VirtualFolder {
    std::string Name;       // the friendly name: the virtual folder's name at the host
    std::string Path;       // the local folder
    std::string Formatted;  // Name as FormatName left it: looked for in resources
    int32_t Hits = 0;
    std::string LastHit;  // general date of the last counted request, or "Never"
    bool operator==(const VirtualFolder&) const = default;
};

namespace modMain {

// Slot 0 holds no folder; folders are slots 1 to the upper bound, in list order.
extern std::vector<VirtualFolder> VF;
// The 1-based number of the site served; 0 while no site is selected.
extern int16_t CurrentSite;
extern zalvo::plugin::HostServices host;
// Created on first use; holds the tree of Tovrek.xml.
extern std::shared_ptr<brisel::ISettings> settings;
// Loads frmMain without showing it (creating it the first time) and returns it; LoadConfig
// then runs its Form_Load. Set by cCallback.
extern std::function<MainForm&()> loadForm;

// The file names in the library folder.
inline constexpr const char* kSettingsFile = "Tovrek.xml";
inline constexpr const char* kTopTemplate = "Template_Top.htm";
inline constexpr const char* kWelcomeTemplate = "Template_Welcome.htm";
inline constexpr const char* kTopPage = "Top.htm";
inline constexpr const char* kWelcomePage = "Welcome.htm";
inline constexpr const char* kFolderIcon = "folder.gif";

// Folder numbers are 16-bit and a loop over a table of 32,767 folders steps its counter past
// the limit, so the table stops one short of it (error 6 beyond).
inline constexpr int16_t kMaxFolders = 32766;

// The number of folders, the upper bound of VF.
int16_t folderCount();

// The folder of the Tovrek library (no trailing "/") and the settings file in it.
std::string libraryFolder();
std::string settingsPath();

// The loaded window; error 91 before LoadConfig loaded it.
MainForm& form();

// Construction: the services object by its ProgID, then LoadConfig.
void connectHost();
// Reads Tovrek.xml into VF and the window, and fills the site list. A Tovrek.xml that exists
// but cannot be read fails (so it is never replaced by defaults at shut-down); a setting that
// does not convert fails with its conversion error.
void LoadConfig();
// Writes VF and the window's values to Tovrek.xml (the password as a hash), then asks the
// window to unload, which hides it. A file that cannot be written fails with its error.
void SaveConfig();
void RegisterFolders();
void UnregisterFolders();
// Row i of the window's folder list shows folder i's hits and last hit.
void RefreshFolderRow(int16_t i);

// GoOnline: the site's root behind the login, a warning line while that login uses the
// built-in password, then the folders mapped. GoOffline: the reverse order.
void GoOnline();
void GoOffline();

// The window's work. cboSites_Click: the selected position (0-based, -1 for none) and the
// name shown there.
void siteChosen(int position, const std::string& name);
// The friendly name offered for a chosen folder: the part of its path after the last "/".
std::string friendlyNameOf(const std::string& path);
// A new last folder with its formatted name; the table is unchanged when FormatName fails.
void addFolder(const std::string& path, const std::string& name);
// Removes folder k (1-based); later folders move up. Error 9 for a k that names none.
void removeFolder(int16_t k);

// The request pass. Only requests of the site Tovrek serves are looked at: its root answered
// with the generated pages, its top-level names from the library folder (Tovrek.xml refused
// as not found), and a hit counted for the first folder whose formatted name occurs in the
// resource. Errors pass to the caller with the request as far as it was set (cCallback
// logs them).
void NewReq(std::string& Resource, const std::string& Source, const std::string& siteName,
            std::string& ActualPath, int32_t& Status);
// Writes Top.htm and Welcome.htm from their templates.
void GeneratePages();
// The whole content of a file in the library folder.
std::string ReadTextFile(const std::string& name);
// Creates or replaces a file in the library folder with exactly `content`.
void WriteTextFile(const std::string& name, const std::string& content);

}  // namespace modMain
}  // namespace tovrek
