// The registration with the host: the site's root behind the login and each folder mapped
// under its friendly name, and the reverse.

#include "mod_main.h"
#include "password.h"

namespace tovrek {

const std::string& modMain::loginPassword() {
    if (Pass != checkedPass_) {
        if (!isPasswordHash(Pass)) {
            Pass = storedPassword(Pass);
        }
        checkedPass_ = Pass;
    }
    return Pass;
}

void modMain::GoOnline() {
    const std::string& password = loginPassword();
    services().ProtectPath(CurrentSite, "\\", User, password);
    if (hashMatches(kDefaultPassword, password)) {
        const std::string site = CurrentSite >= 1 ? sites[static_cast<size_t>(CurrentSite - 1)]
                                                  : std::to_string(CurrentSite);
        services().LogEvent("Site \"" + site +
                                "\" is protected with the default password: choose another "
                                "one in Tovrek's options [Tovrek]",
                            true);
    }
    RegisterFolders();
}

void modMain::GoOffline() {
    services().UnprotectPath(CurrentSite, "\\");
    UnregisterFolders();
}

void modMain::RegisterFolders() {
    const int16_t n = folderCount();
    for (int16_t i = 1; i <= n; ++i) {
        const VirtualFolder& f = VF[static_cast<size_t>(i)];
        services().AddVirtualFolder(CurrentSite, f.Name, f.Path);
    }
}

void modMain::UnregisterFolders() {
    const int16_t n = folderCount();
    for (int16_t i = 1; i <= n; ++i) {
        services().RemoveVirtualFolder(CurrentSite, VF[static_cast<size_t>(i)].Name);
    }
}

}  // namespace tovrek
