#pragma once
// Config: everything Tovrek.xml holds (the folder table, the computer name, the chosen site's
// position and the login), as a plain value. It is read from and written to a settings tree
// with no other effect; modMain keeps the live one, and the options window edits a copy that
// it hands back after every change.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "password.h"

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

// Folder numbers are 16-bit and a loop over a table of 32,767 folders steps its counter past
// the limit, so the table stops one short of it (error 6 beyond).
inline constexpr int16_t kMaxFolders = 32766;

inline constexpr const char* kNever = "Never";

struct Config {
    // Slot 0 holds no folder; folders are slots 1 to the upper bound, in list order.
    std::vector<VirtualFolder> VF{1};
    std::string CompName = "My Computer";
    // The 0-based position of the chosen site in the host's site list; -1 for none.
    int16_t SiteNo = 0;
    // The login's password as kept: a crypt(3) hash, or a clear password (the built-in
    // default, or one written into the file by hand) until it is first used.
    std::string Pass = kDefaultPassword;
    std::string User = "User";

    // The number of folders, the upper bound of VF.
    int16_t folderCount() const { return static_cast<int16_t>(VF.size() - 1); }
    bool operator==(const Config&) const = default;
};

// The configuration a settings tree holds, with the defaults for what it lacks. A value that
// does not convert fails with its conversion error (13, 6); a negative folder count with 9.
// SiteNo is taken as written: the caller fits it to the site list.
Config readConfig(brisel::ISettings& settings);
// Puts every value of `config` into the tree. Sections of folders beyond the count are left
// as they are (the next read ignores them).
void writeConfig(const Config& config, brisel::ISettings& settings);

// A copy of the configuration being edited. `from` names, for each folder of the copy, the
// slot of the live table it was copied from (0 for slot 0 and for a folder added in the copy),
// so that the hits counted while the copy was edited are kept when it is taken back.
struct ConfigEdit {
    Config config;
    std::vector<int16_t> from;

    explicit ConfigEdit(Config live);
};

// The friendly name offered for a chosen folder: the part of its path after the last "/".
std::string friendlyNameOf(const std::string& path);
// A new last folder of the copy, never hit, with its formatted name. Error 6 when the table
// is full.
void addFolder(ConfigEdit& edit, const std::string& path, const std::string& name,
               const std::string& formatted);
// Removes folder k (1-based); later folders move up. Error 9 for a k that names none.
void removeFolder(ConfigEdit& edit, int16_t k);
// A password typed in: kept as a fresh hash of exactly that text.
void setPassword(Config& config, std::string_view typed);

}  // namespace tovrek
