#include "mod_main.h"

#include <optional>

#include "brisel/settings.h"
#include "host/plugin/own_folder.h"
#include "pages.h"
#include "password.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tovrek::modMain {

std::vector<VirtualFolder> VF(1);
int16_t CurrentSite = 0;
zalvo::plugin::HostServices host("Tovrek");
std::shared_ptr<brisel::ISettings> settings;
std::function<MainForm&()> loadForm;

namespace {

using platform::Variant;

constexpr const char* kCommon = "Common";
constexpr const char* kNever = "Never";

// The settings object reports failures through its event only; the last one is kept here so
// that a failed save is not taken for a written file.
class SettingsErrors : public brisel::ISettingsEvents {
  public:
    void Error(int16_t intNumber, const std::string& strDesc,
               const std::string& strSource) override {
        last.emplace(intNumber, strSource, strDesc);
    }
    std::optional<platform::Error> last;
};

std::shared_ptr<SettingsErrors> settingsErrors;

MainForm* loadedForm = nullptr;

// The served site's name in upper case (none while no site is chosen), kept with CurrentSite so
// that each request is matched against it without asking the window.
std::optional<std::string> servedSiteUpper;

// Each folder's Formatted in upper case, remade for a folder whose Formatted changed.
struct UpperName {
    std::string source;
    std::string upper;
};
std::vector<UpperName> formattedUpper;

const std::string& upperFormatted(int16_t i) {
    const auto slot = static_cast<size_t>(i);
    if (formattedUpper.size() <= slot) {
        formattedUpper.resize(slot + 1);
    }
    UpperName& cached = formattedUpper[slot];
    const std::string& formatted = VF[slot].Formatted;
    if (cached.source != formatted) {
        cached.source = formatted;
        cached.upper = platform::toUpper(formatted);
    }
    return cached.upper;
}

std::string folderSection(int32_t i) {
    return "VF" + std::to_string(i);
}

VirtualFolder& folder(int32_t i) {
    return VF[static_cast<size_t>(i)];
}

brisel::ISettings& settingsObject() {
    if (!settings) {
        settings = platform::Registry::instance().createAs<brisel::ISettings>(
            brisel::CLSID_cSettings.text(), brisel::IID_cSettings);
        settingsErrors = std::make_shared<SettingsErrors>();
        settings->connectEvents(settingsErrors);
    }
    return *settings;
}

zalvo::IZalvoServices& services() {
    return host.services();
}

// Connects the services object; a failure to create it fails the operation.
void connectServices(zalvo::plugin::HostServices::CreateBy by) {
    if (!host.connect(by)) {
        throw *host.connectError();
    }
}

// The name of the site Tovrek serves, or no value while none is selected.
std::optional<std::string> currentSiteName() {
    MainForm& f = form();
    if (CurrentSite < 1 || CurrentSite > f.siteCount()) {
        return std::nullopt;
    }
    return f.siteName(CurrentSite - 1);
}

// The name after the leading "\" of a resource that is a single name at the top level
// ("\Top.htm"); no value for the root, for a folder resource ending in "\" and for anything
// deeper. An empty resource has no last character to drop: error 5.
std::optional<std::string> topLevelName(const std::string& resource) {
    if (resource.empty()) {
        throw platform::Error(platform::err::InvalidCall, "NewReq");
    }
    if (resource.back() == '\\') {
        return std::nullopt;
    }
    const std::string_view body(resource.data(), resource.size() - 1);
    if (body.find('\\', 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return resource.substr(1);
}

// The current time in the general date form; formatted once per second however many hits
// fall into it.
const std::string& lastHitText() {
    static platform::DateTime formatted{};
    static std::string text;
    const platform::DateTime current = platform::now();
    if (text.empty() || current != formatted) {
        text = platform::formatGeneralDate(current);
        formatted = current;
    }
    return text;
}

// Adds a hit to the first folder whose formatted name occurs in the resource (ignoring case).
void countHit(const std::string& resource) {
    const std::string wanted = platform::toUpper(resource);
    const int16_t n = folderCount();
    for (int16_t i = 1; i <= n; ++i) {
        if (wanted.find(upperFormatted(i)) == std::string::npos) {
            continue;
        }
        VirtualFolder& f = folder(i);
        if (f.Hits == INT32_MAX) {
            throw platform::Error(platform::err::Overflow, "NewReq");
        }
        ++f.Hits;
        f.LastHit = lastHitText();
        RefreshFolderRow(i);
        return;
    }
}

// The password the login uses, in the form Tovrek.xml keeps: a clear password the user typed
// is hashed here once and the hash put back into the text box.
std::string currentPassword() {
    MainForm& f = form();
    const std::string text = f.text(TextBox::Pass);
    std::string stored = storedPassword(text);
    if (stored != text) {
        f.setText(TextBox::Pass, stored);
    }
    return stored;
}

}  // namespace

int16_t folderCount() {
    return static_cast<int16_t>(VF.size() - 1);
}

std::string libraryFolder() {
    return zalvo::plugin::ownFolder();
}

std::string settingsPath() {
    return zalvo::plugin::ownFile(kSettingsFile);
}

MainForm& form() {
    if (loadedForm == nullptr) {
        throw platform::Error(platform::err::ObjectNotSet, "frmMain");
    }
    return *loadedForm;
}

void connectHost() {
    connectServices(zalvo::plugin::HostServices::CreateBy::ProgId);
    LoadConfig();
}

void LoadConfig() {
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

    const int16_t n = s.getSetting("VFCount", Variant(0), kCommon).toInt16();
    if (n < 0) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "LoadConfig");
    }
    if (n > kMaxFolders) {
        throw platform::Error(platform::err::Overflow, "LoadConfig");
    }
    VF.resize(static_cast<size_t>(n) + 1);
    for (int16_t i = 1; i <= n; ++i) {
        const std::string section = folderSection(i);
        VirtualFolder& f = folder(i);
        f.Hits = s.getSetting("Hits", Variant(0), section).toInt32();
        f.Name = s.getSetting("Name", Variant::missing(), section).toText();
        f.Path = s.getSetting("Path", Variant::missing(), section).toText();
        f.LastHit = s.getSetting("LastHit", Variant(kNever), section).toText();
        f.Formatted = s.getSetting("Formatted", Variant::missing(), section).toText();
    }

    if (!loadForm) {
        throw platform::Error(platform::err::ObjectNotSet, "LoadConfig");
    }
    loadedForm = &loadForm();
    MainForm& f = *loadedForm;
    f.Form_Load();

    // A list left from an earlier construction is replaced, not added to.
    f.clearSites();
    platform::TextArray sites;
    services().GetSiteList(sites);
    for (int32_t i = 1; i <= sites.upper(); ++i) {
        f.addSite(sites.at(i));
    }
    if (f.siteCount() >= 1) {
        f.selectSite(0);
    }
    // A saved position the list does not have (beyond it, or below 0 as written while no site
    // was listed) leaves the first site chosen.
    const int16_t k = s.getSetting("SiteNo", Variant("0"), kCommon).toInt16();
    if (k >= 0 && k < f.siteCount()) {
        f.selectSite(k);
    }

    f.setText(TextBox::CompName,
              s.getSetting("CompName", Variant("My Computer"), kCommon).toText());
    f.setText(TextBox::Pass, s.getSetting("Pass", Variant(kDefaultPassword), kCommon).toText());
    f.setText(TextBox::User, s.getSetting("User", Variant("User"), kCommon).toText());
}

void SaveConfig() {
    brisel::ISettings& s = settingsObject();
    MainForm& f = form();
    const int16_t n = folderCount();
    s.saveSetting("VFCount", Variant(static_cast<int64_t>(n)), kCommon);
    for (int16_t i = 1; i <= n; ++i) {
        const std::string section = folderSection(i);
        const VirtualFolder& v = folder(i);
        s.saveSetting("Hits", Variant(static_cast<int64_t>(v.Hits)), section);
        s.saveSetting("Name", Variant(v.Name), section);
        s.saveSetting("Path", Variant(v.Path), section);
        s.saveSetting("LastHit", Variant(v.LastHit), section);
        s.saveSetting("Formatted", Variant(v.Formatted), section);
    }
    s.saveSetting("CompName", Variant(f.text(TextBox::CompName)), kCommon);
    s.saveSetting("SiteNo", Variant(f.selectedSite()), kCommon);
    s.saveSetting("Pass", Variant(currentPassword()), kCommon);
    s.saveSetting("User", Variant(f.text(TextBox::User)), kCommon);

    settingsErrors->last.reset();
    s.saveSettings(settingsPath());
    if (settingsErrors->last) {
        throw *settingsErrors->last;
    }
    f.requestUnload();
}

void RegisterFolders() {
    const int16_t n = folderCount();
    for (int16_t i = 1; i <= n; ++i) {
        services().AddVirtualFolder(CurrentSite, folder(i).Name, folder(i).Path);
    }
}

void UnregisterFolders() {
    const int16_t n = folderCount();
    for (int16_t i = 1; i <= n; ++i) {
        services().RemoveVirtualFolder(CurrentSite, folder(i).Name);
    }
}

void RefreshFolderRow(int16_t i) {
    const VirtualFolder& v = folder(i);
    form().setFolderRow(i, std::to_string(v.Hits), v.LastHit);
}

void GoOnline() {
    const std::string password = currentPassword();
    services().ProtectPath(CurrentSite, "\\", form().text(TextBox::User), password);
    if (passwordMatches(kDefaultPassword, password)) {
        const std::string site = currentSiteName().value_or(std::to_string(CurrentSite));
        services().LogEvent("Site \"" + site +
                                "\" is protected with the default password: choose another "
                                "one in Tovrek's options [Tovrek]",
                            true);
    }
    RegisterFolders();
}

void GoOffline() {
    services().UnprotectPath(CurrentSite, "\\");
    UnregisterFolders();
}

void siteChosen(int position, const std::string& name) {
    CurrentSite = static_cast<int16_t>(position + 1);
    servedSiteUpper.reset();
    if (position >= 0) {
        servedSiteUpper = platform::toUpper(name);
    }
}

std::string friendlyNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void addFolder(const std::string& path, const std::string& name) {
    if (folderCount() >= kMaxFolders) {
        throw platform::Error(platform::err::Overflow, "cmdAdd_Click");
    }
    std::string formatted = name;
    std::string second;
    services().FormatName(formatted, second);
    VirtualFolder added;
    added.Path = path;
    added.Name = name;
    added.LastHit = kNever;
    added.Formatted = formatted;
    VF.push_back(std::move(added));
}

void removeFolder(int16_t k) {
    if (k < 1 || k > folderCount()) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "cmdRemove_Click");
    }
    VF.erase(VF.begin() + k);
}

void NewReq(std::string& Resource, const std::string& Source, const std::string& siteName,
            std::string& ActualPath, int32_t& Status) {
    // Tovrek's pages and hits belong to the one site it protects; other sites' requests
    // (their roots and top-level pages) are theirs.
    if (!servedSiteUpper || platform::toUpper(siteName) != *servedSiteUpper) {
        return;
    }
    if (Resource == "\\") {
        GeneratePages();
        ActualPath = libraryFolder() + "/";
        services().LogEvent(Source + " accessed Tovrek for " + siteName, false);
    } else if (const std::optional<std::string> name = topLevelName(Resource)) {
        // The icon's name is a top-level name too; it is looked for among those alone.
        if (platform::toLower(Resource) == "\\$tovrek_folder$") {
            ActualPath = platform::joinPath(libraryFolder(), kFolderIcon);
        } else if (platform::equalsIgnoreCase(*name, kSettingsFile)) {
            // The settings file holds the login: never handed out.
            Status = zalvo::kStatusNotFound;
        } else {
            ActualPath = platform::joinPath(libraryFolder(), *name);
        }
    }
    countHit(Resource);
}

void GeneratePages() {
    const MainForm& f = form();
    std::string page = ReadTextFile(kTopTemplate);
    page = platform::replaceAll(page, "$CompName$", htmlEscape(f.text(TextBox::CompName)));
    WriteTextFile(kTopPage, page);

    page = ReadTextFile(kWelcomeTemplate);
    page = platform::replaceAll(page, "$Folders$", folderList(VF));
    WriteTextFile(kWelcomePage, page);
}

std::string ReadTextFile(const std::string& name) {
    return platform::readFile(platform::joinPath(libraryFolder(), name));
}

void WriteTextFile(const std::string& name, const std::string& content) {
    // Pages are written beside and renamed over the old ones, so a page being served is never
    // seen half written.
    platform::writeFileAtomic(platform::joinPath(libraryFolder(), name), content, 0644);
}

}  // namespace tovrek::modMain
