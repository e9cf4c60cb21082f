#include "mod_main.h"

#include "brisel/settings.h"
#include "host/plugin/own_folder.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tovrek {

class modMain::SettingsErrors : public brisel::ISettingsEvents {
  public:
    void Error(int16_t intNumber, const std::string& strDesc,
               const std::string& strSource) override {
        last.emplace(intNumber, strSource, strDesc);
    }
    std::optional<platform::Error> last;
};

modMain::modMain() = default;
modMain::~modMain() = default;

std::string modMain::libraryFolder() {
    return zalvo::plugin::ownFolder();
}

std::string modMain::settingsPath() {
    return zalvo::plugin::ownFile(kSettingsFile);
}

brisel::ISettings& modMain::settingsObject() {
    if (!settings) {
        settings = platform::Registry::instance().createAs<brisel::ISettings>(
            brisel::CLSID_cSettings.text(), brisel::IID_cSettings);
        settingsErrors_ = std::make_shared<SettingsErrors>();
        settings->connectEvents(settingsErrors_);
    }
    return *settings;
}

void modMain::connectServices(zalvo::plugin::HostServices::CreateBy by) {
    if (!host.connect(by)) {
        throw *host.connectError();
    }
}

void modMain::connectHost() {
    connectServices(zalvo::plugin::HostServices::CreateBy::ProgId);
    LoadConfig();
}

void modMain::LoadConfig() {
    const std::string file = settingsPath();
    brisel::ISettings& s = settingsObject();
    if (!s.loadSettings(file) && platform::fileExists(file)) {
        // A file that exists and cannot be read must not be replaced at shut-down by a
        // configuration of defaults. Reading it once more gives the reason. (A missing file
        // that cannot be created leaves an empty tree: the defaults serve.)
        platform::readFile(file);
        throw platform::Error(platform::err::PathFileAccess, "LoadConfig",
                              "Tovrek.xml cannot be read: " + file);
    }
    VF.assign(1, VirtualFolder{});

    // From here on the services object made by class identifier serves.
    connectServices(zalvo::plugin::HostServices::CreateBy::ClassId);
    Config loaded = readConfig(s);

    if (!loadForm) {
        throw platform::Error(platform::err::ObjectNotSet, "LoadConfig");
    }
    form_ = &loadForm();

    platform::TextArray list;
    services().GetSiteList(list);
    sites.clear();
    for (int32_t i = 1; i <= list.upper(); ++i) {
        sites.push_back(list.at(i));
    }
    static_cast<Config&>(*this) = std::move(loaded);
    // The first site is chosen unless the saved position names another the list has (a
    // position beyond it, or below 0 as written while no site was listed, does not).
    const int16_t saved = SiteNo;
    siteChosen(sites.empty() ? -1 : 0);
    if (saved >= 0 && static_cast<size_t>(saved) < sites.size()) {
        siteChosen(saved);
    }
    showInForm();
}

void modMain::SaveConfig() {
    brisel::ISettings& s = settingsObject();
    loginPassword();
    writeConfig(config(), s);
    settingsErrors_->last.reset();
    s.saveSettings(settingsPath());
    if (settingsErrors_->last) {
        throw *settingsErrors_->last;
    }
    if (form_ != nullptr) {
        form_->requestUnload();
    }
}

void modMain::RefreshFolderRow(int16_t i) {
    if (i < 1 || i > folderCount()) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "RefreshFolderRow");
    }
    if (form_ != nullptr) {
        const VirtualFolder& v = VF[static_cast<size_t>(i)];
        form_->setFolderRow(i, std::to_string(v.Hits), v.LastHit);
    }
}

void modMain::siteChosen(int position) {
    const bool listed = position >= 0 && static_cast<size_t>(position) < sites.size();
    SiteNo = static_cast<int16_t>(listed ? position : -1);
    CurrentSite = static_cast<int16_t>(SiteNo + 1);
    servedSite_.reset();
    if (listed) {
        servedSite_ = sites[static_cast<size_t>(position)];
    }
}

std::string modMain::formatName(const std::string& name) {
    std::string formatted = name;
    std::string second;
    services().FormatName(formatted, second);
    return formatted;
}

void modMain::applyEdit(const ConfigEdit& edit) {
    Config taken = edit.config;
    // The live table's counts are the ones that moved while the copy was edited.
    for (size_t r = 1; r < taken.VF.size() && r < edit.from.size(); ++r) {
        const int16_t slot = edit.from[r];
        if (slot >= 1 && slot <= folderCount()) {
            const VirtualFolder& live = VF[static_cast<size_t>(slot)];
            taken.VF[r].Hits = live.Hits;
            taken.VF[r].LastHit = live.LastHit;
        }
    }
    static_cast<Config&>(*this) = std::move(taken);
    siteChosen(SiteNo);
}

void modMain::showInForm() {
    if (form_ != nullptr) {
        form_->load(config(), sites);
    }
}

}  // namespace tovrek
