#pragma once
// Tarrow as the host sees it, on the kit's plugin fixture: Tarrow.xml in the copy's own
// folder. Each test writes the settings file it
// needs before it creates the object, which loads the file afresh; the clock stands at
// 2026-12-07 10:00:00 unless the test moves it. The check timer, TimCheck, is found by its
// name among the application object's children, where a plugin object keeps it once online.

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/izalvo.h"
#include "host/testing/plugin_test.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace tarrow::testing {

struct Cycle {
    std::optional<std::string> time;     // no value: the key is missing
    std::optional<std::string> lastRun;  // no value: the key is missing
    // A value: the element holds this text in place of the two keys, as a hand edit leaves it.
    std::optional<std::string> text = std::nullopt;
};

// Tarrow.xml as the settings library writes it; no LogTime value leaves the key out.
inline std::string tarrowXml(const std::optional<std::string>& logTime,
                             const std::vector<Cycle>& cycles) {
    std::string text = "<Tarrow>";
    if (logTime) {
        text += "\r\n\t<LogTime>" + *logTime + "</LogTime>";
    }
    for (const Cycle& cycle : cycles) {
        if (cycle.text) {
            text += "\r\n\t<Cycle>" + *cycle.text + "</Cycle>";
            continue;
        }
        text += "\r\n\t<Cycle>";
        if (cycle.time) {
            text += "\r\n\t\t<CycleTime>" + *cycle.time + "</CycleTime>";
        }
        if (cycle.lastRun) {
            text += "\r\n\t\t<CycleLastRun>" + *cycle.lastRun + "</CycleLastRun>";
        }
        text += "\r\n\t</Cycle>";
    }
    return text + "\r\n</Tarrow>";
}

// `Base`: the gtest fixture it builds on (a window test's fixture for window tests).
template <class Base>
class TarrowFixture : public zalvo::testing::PluginTest<"Tarrow", Base> {
  protected:
    using Kit = zalvo::testing::PluginTest<"Tarrow", Base>;
    using Kit::copy;
    using Kit::host;

    void SetUp() override {
        Kit::SetUp();
        host->logFolder = logs.path().string();
        std::filesystem::remove_all(settingsPath());
        setNow({2026, 12, 7, 10, 0, 0});
    }
    void TearDown() override {
        if (plugin) {
            plugin->GoOffline();
        }
        plugin = nullptr;
        platform::setClock({});
        Kit::TearDown();
    }

    void setNow(platform::DateTime t) {
        now = t;
        platform::setClock([this] { return now; });
    }

    std::string settingsPath() const { return Kit::file("Tarrow.xml"); }
    void writeSettings(const std::string& bytes) const {
        platform::writeFileAtomic(settingsPath(), bytes);
    }
    std::string readSettings() const { return platform::readFile(settingsPath()); }

    // The settings window object, shown or hidden, or nullptr.
    static QDialog* settingsWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "frmSettings") {
                return qobject_cast<QDialog*>(widget);
            }
        }
        return nullptr;
    }
    // The check timer of the one plugin object that went online, or nullptr.
    static QTimer* findCheckTimer() {
        QCoreApplication* application = QCoreApplication::instance();
        return application ? application->findChild<QTimer*>("TimCheck", Qt::FindDirectChildrenOnly)
                           : nullptr;
    }
    static QTimer& checkTimer() {
        QTimer* found = findCheckTimer();
        if (found == nullptr) {
            throw std::runtime_error("no TimCheck timer");
        }
        return *found;
    }
    // One tick of the check timer, as the timer delivers it.
    static void tick() { ASSERT_TRUE(QMetaObject::invokeMethod(&checkTimer(), "timeout")); }

    // The file that ShutDown writes.
    std::string shutDownFile() {
        plugin->ShutDown();
        return readSettings();
    }

    platform::testing::ScratchFolder logs{"tarrow-logs"};
    std::shared_ptr<zalvo::IZalvo> plugin;
    platform::DateTime now;
};

using TarrowPlugin = TarrowFixture<::testing::Test>;

}  // namespace tarrow::testing
