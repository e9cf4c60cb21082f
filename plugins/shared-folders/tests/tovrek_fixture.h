#pragma once
// Tovrek as the host sees it, on the kit's plugin fixture (one scratch copy of Tovrek.so for
// the test program, the recording test host, calls through IZalvo), with Tovrek.xml in the
// copy's own folder. Each test writes the settings file it needs before creating the object,
// which loads it afresh. The window, loaded hidden at construction, is found among the
// application's windows; dialogs are answered from the fixture's script.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brisel/settings.h"
#include "host/izalvo.h"
#include "host/request.h"
#include "host/testing/plugin_test.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/ui/form.h"
#include "platform/ui/testing/window_test.h"

namespace tovrek_test {

using Section = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

// A settings file as the settings library writes one: root "Root", TAB indentation, CR LF.
inline std::string tovrekXml(const std::vector<Section>& sections) {
    std::string text = "<Root>";
    for (const auto& [name, values] : sections) {
        text += "\r\n\t<" + name + ">";
        for (const auto& [key, value] : values) {
            text += "\r\n\t\t<" + key + ">" + value + "</" + key + ">";
        }
        text += "\r\n\t</" + name + ">";
    }
    return text + "\r\n</Root>";
}

// The rows of the window's folder list, each as its four column texts.
using Rows = std::vector<std::vector<std::string>>;

class TovrekTest : public zalvo::testing::PluginTest<"Tovrek", platform::ui::testing::WindowTest> {
  protected:
    void SetUp() override {
        PluginTest::SetUp();
        host->siteList = {0, {"", "Main", "Files"}};
        for (const char* name : {"Tovrek.xml", "Top.htm", "Welcome.htm"}) {
            std::filesystem::remove_all(file(name));
        }
        platform::setClock([] { return platform::DateTime{2024, 5, 6, 7, 8, 9}; });
    }
    void TearDown() override {
        platform::setClock({});
        PluginTest::TearDown();
    }
    static void writeSettings(const std::vector<Section>& sections) {
        platform::writeFileAtomic(file("Tovrek.xml"), tovrekXml(sections));
    }
    // Tovrek.xml as a settings object, to read what was saved.
    static std::shared_ptr<brisel::ISettings> saved() {
        auto settings = brisel::newSettings();
        EXPECT_TRUE(settings->loadSettings(file("Tovrek.xml")));
        return settings;
    }
    static std::string savedText(const std::string& key, const std::string& section = "Common") {
        return saved()->getSetting(key, platform::Variant::missing(), section).toText();
    }

    // The window that the plugin loaded.
    static QDialog& window() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "frmMain") {
                return *qobject_cast<QDialog*>(top);
            }
        }
        throw std::runtime_error("frmMain is not loaded");
    }
    template <class Control>
    static Control& control(const char* name) {
        return platform::ui::child<Control>(window(), name);
    }
    static std::string text(const char* name) {
        return control<QLineEdit>(name).text().toStdString();
    }
    static std::vector<std::string> sites() {
        std::vector<std::string> names;
        auto& list = control<QComboBox>("cboSites");
        for (int i = 0; i < list.count(); ++i) {
            names.push_back(list.itemText(i).toStdString());
        }
        return names;
    }
    // What the folder list shows when the window is opened (or, while it is open, once it has
    // caught up with the hits counted).
    static Rows rows() {
        if (window().isVisible()) {
            // A hit starts the row timer through a queued call; the rows are written when
            // it fires.
            QCoreApplication::sendPostedEvents();
            auto* timer = window().findChild<QTimer*>("rowTimer");
            EXPECT_NE(timer, nullptr);
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return timer == nullptr || !timer->isActive(); }, 5000))
                << "the folder list never caught up";
        } else {
            window().show();
            window().hide();
        }
        Rows all;
        auto& list = control<QTreeWidget>("lstFolders");
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            std::vector<std::string> columns;
            for (int c = 0; c < 4; ++c) {
                columns.push_back(list.topLevelItem(i)->text(c).toStdString());
            }
            all.push_back(columns);
        }
        return all;
    }

    // Shows the options window and runs `steps` on it once it is shown.
    static void withWindow(const std::shared_ptr<zalvo::IZalvo>& plugin,
                           const std::function<void(QDialog&)>& steps) {
        platform::ui::testing::withModalWindow([&] { plugin->ShowOptions(); }, steps);
    }
};

}  // namespace tovrek_test
