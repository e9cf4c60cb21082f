#pragma once
// modMain: Tovrek's state, one per plugin object (cCallback holds it), and the procedures on
// it. Its Config part is what Tovrek.xml holds (the folder table VF, the computer name, the
// chosen site's position and the login); besides it the number of the site served, the
// services object, the settings object of Tovrek.xml and the host's site list.
//
// The procedures are defined where their concern is: loading, saving and the window's copy
// in mod_main.cpp, the registration with the host in registration.cpp, the request pass and
// the pages in requests.cpp.
//
// Threads: NewReq may run on a server thread (under the host's plugin lock, like every other
// call) and reaches the window only through MainForm::setFolderRow, which touches no Qt
// object.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "host/plugin/host_services.h"
#include "main_form.h"
#include "platform/dates.h"
#include "platform/errors.h"

namespace brisel {
class ISettings;
class ISettingsEvents;
}  // namespace brisel

namespace tovrek {

class modMain : public Config {
  public:
    modMain();
    modMain(const modMain&) = delete;
    modMain& operator=(const modMain&) = delete;
    ~modMain();

    // The 1-based number of the site served, passed to every host call that takes a site;
    // 0 while no site is chosen.
    int16_t CurrentSite = 0;
    zalvo::plugin::HostServices host{"Tovrek"};
    // Created on first use; holds the tree of Tovrek.xml.
    std::shared_ptr<brisel::ISettings> settings;
    // The host's site names as GetSiteList gave them at loading (its unused entry 0 left
    // out): position p names site p + 1.
    std::vector<std::string> sites;
    // Loads the window without showing it (creating it the first time) and returns it;
    // LoadConfig calls it. Set by cCallback.
    std::function<MainForm&()> loadForm;

    // The file names in the library folder.
    static constexpr const char* kSettingsFile = "Tovrek.xml";
    static constexpr const char* kTopTemplate = "Template_Top.htm";
    static constexpr const char* kWelcomeTemplate = "Template_Welcome.htm";
    static constexpr const char* kTopPage = "Top.htm";
    static constexpr const char* kWelcomePage = "Welcome.htm";
    static constexpr const char* kFolderIcon = "folder.gif";

    // The folder of the Tovrek library (no trailing "/") and the settings file in it.
    static std::string libraryFolder();
    static std::string settingsPath();

    // What Tovrek.xml holds, as it stands now.
    const Config& config() const { return *this; }

    // Construction: the services object by its ProgID, then LoadConfig.
    void connectHost();
    // Reads Tovrek.xml into the configuration, loads the window and shows the configuration
    // in it, and takes the site list. A Tovrek.xml that exists but cannot be read fails (so
    // it is never replaced by defaults at shut-down); a setting that does not convert fails
    // with its conversion error.
    void LoadConfig();
    // Writes the configuration to Tovrek.xml (the password as a hash), then asks the window
    // to unload, which hides it. A file that cannot be written fails with its error.
    void SaveConfig();

    // registration.cpp. GoOnline: the site's root behind the login, a warning line while
    // that login uses the built-in password, then the folders mapped. GoOffline: the reverse
    // order. Both on CurrentSite as it stands.
    void GoOnline();
    void GoOffline();
    void RegisterFolders();
    void UnregisterFolders();

    // Row i of the window's folder list shows folder i's hits and last hit.
    void RefreshFolderRow(int16_t i);

    // The window's work. Chooses the site at `position` of the site list (-1: none).
    void siteChosen(int position);
    // The name as the host formats it for resources (FormatName).
    std::string formatName(const std::string& name);
    // Takes back a copy the window edited, as the window hands it after every change: its
    // folders, each with the hits counted meanwhile on the folder it was copied from, its
    // site (CurrentSite follows at once), its texts and its password.
    void applyEdit(const ConfigEdit& edit);

    // requests.cpp. The request pass. Only requests of the site Tovrek serves are looked
    // at: its root answered with the generated pages, its top-level names from the library
    // folder (Tovrek.xml refused as not found), and a hit counted for the first folder whose
    // formatted name occurs in the resource. Errors pass to the caller with the request as
    // far as it was set (cCallback logs them).
    void NewReq(std::string& Resource, const std::string& Source, const std::string& siteName,
                std::string& ActualPath, int32_t& Status);
    // Writes Top.htm and Welcome.htm from their templates.
    void GeneratePages();
    // The whole content of a file in the library folder.
    static std::string ReadTextFile(const std::string& name);
    // Creates or replaces a file in the library folder with exactly `content`.
    static void WriteTextFile(const std::string& name, const std::string& content);

  private:
    class SettingsErrors;

    brisel::ISettings& settingsObject();
    zalvo::IZalvoServices& services() { return host.services(); }
    // Connects the services object; a failure to create it fails the operation.
    void connectServices(zalvo::plugin::HostServices::CreateBy by);
    // The loaded window shows the configuration as it stands.
    void showInForm();
    // The password the login uses, in the form Tovrek.xml keeps: a clear one is hashed here
    // once and kept so.
    const std::string& loginPassword();
    // requests.cpp: the current time as last-hit text.
    const std::string& lastHitText();
    void countHit(const std::string& resource);

    // The settings object reports failures through its event only; the last one is kept so
    // that a failed save is not taken for a written file.
    std::shared_ptr<SettingsErrors> settingsErrors_;
    MainForm* form_ = nullptr;
    // The served site's name (none while no site is chosen), kept with CurrentSite so that
    // each request is matched against it.
    std::optional<std::string> servedSite_;
    // The last-hit text, formatted once per second however many hits fall into it.
    platform::DateTime lastHitAt_{};
    std::string lastHitText_;
    // The last Pass found to be a whole hash: checking one costs as much as making one, so
    // each text is checked once.
    std::string checkedPass_;
};

}  // namespace tovrek
