#pragma once
// modMain: the state of one Tarrow plugin object, its host link and its settings, with the
// procedures of the archive run. The settings themselves are a value, Settings, with a load
// and a save of their own; the settings window gets a copy of them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin/host_services.h"
#include "platform/errors.h"

namespace tarrow {

// What Tarrow.xml holds. CycleTime[k] and CycleLastRun[k] (k = 1..n) are cycle k's time of
// day and the date of its last run; element 0 serves no cycle. Both lists always have the
// same upper bound.
struct Settings {
    std::vector<std::string> CycleTime{std::string()};
    std::vector<std::string> CycleLastRun{std::string()};
    // Set: archive folder names carry the time after the date.
    bool LogTime = false;

    // n, the number of cycles (the upper bound of both lists).
    int16_t cycleCount() const;

    bool operator==(const Settings&) const = default;
};

// Reads the settings file at `path`. Every step runs even when an earlier one failed; a
// failing step is skipped and nothing is reported. Without any "Cycle" section there is one
// cycle at "00:00" that ran today.
Settings loadSettings(const std::string& path);
// Writes `settings` to `path` with root "Tarrow": "LogTime", then one "Cycle" section per
// cycle. Errors pass to the caller.
void saveSettings(const Settings& settings, const std::string& path);

// Tarrow.xml in the folder of the plugin's own library.
std::string settingsPath();

// The one instance that a cCallBack holds: its host link and its settings (CycleTime,
// CycleLastRun, LogTime).
class modMain : public Settings {
  public:
    // The link to the host's services object; Tarrow writes every line, error lines too, as
    // an information line.
    zalvo::plugin::HostServices host{"Tarrow", zalvo::plugin::HostServices::LineForm::Bracketed,
                                     zalvo::plugin::HostServices::ErrorFlag::Clear};

    // Connects to the host and reads Tarrow.xml (loadSettings).
    void Load();

    // The schedule check of every timer tick: runs each cycle that is due (its time of day
    // has come and it has not run today), recording today as its last run first. An error is
    // logged with the label TimCheck_Timer and ends the check at that cycle.
    void CheckCycles();

    // One archive run: the three logs copied into Logs/<date>[ <time>] beneath the host's
    // log folder, between BeforeLogCopy1..3 and AfterLogCopy. An error is logged with the
    // label RunCycle and skips the rest of the run; once the host was asked to pause its logs
    // it is still told to resume them.
    void RunCycle();

    // Creates the folder when no file or folder of that name exists; the parent must exist.
    // Errors are logged with the label MakeDir.
    void MakeDir(const std::string& path);

    // Copies `source` to `destination` when it is a regular file (symbolic links followed)
    // whose name does not start with "."; replaces a file of that name. The copy is made
    // under a temporary name beside the destination and renamed over it when complete. Every
    // failure is ignored without a line; nothing is left behind.
    static void CopyIfExists(const std::string& source, const std::string& destination);

    // Writes Tarrow.xml (saveSettings). Errors pass to the caller.
    void WriteSettings() const;

    // The settings as a value, for the settings window.
    const Settings& settings() const { return *this; }
    // Takes what the settings window edits from `edited`: the cycle times and LogTime. The
    // last-run dates stay as the checks left them, which may have run while the window was
    // open.
    void applyEdits(const Settings& edited);

    // A line for the server's event log, always as an information line (nothing without a
    // host).
    void logLine(const std::string& text) const;
};

}  // namespace tarrow
