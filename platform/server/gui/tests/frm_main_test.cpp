// The control window against a fake server, on the offscreen platform with the scripted
// Dialogs.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "control_window.h"
#include "frm_main.h"
#include "platform/errors.h"
#include "platform/ui/scripted_dialogs.h"

namespace zalvo::gui {
namespace {

using platform::ui::DialogKind;
using platform::ui::MessageIcon;
using platform::ui::MessageResult;
using platform::ui::ScriptedDialogs;

class FakeServer : public ServerControl {
  public:
    std::vector<SiteView> siteList{{"Default", "http://127.0.0.1:8000/"},
                                   {"Docs", "http://127.0.0.1:8001/"}};
    std::vector<std::string> plugins{"Rewrite", "Folders", "Packages"};
    std::vector<EventLine> lines{
        {"2024-05-01 10:00:00 Server started", false, 1},
        {"2024-05-01 10:00:01 Error 53: File not found [Packages]", true, 2}};
    bool online = true;
    std::vector<size_t> optionsShown;
    std::vector<std::string> calls;
    std::vector<std::string> errorsLogged;
    std::function<void(size_t)> onShowOptions;
    std::function<void()> onGoOnline;
    std::vector<std::function<void(const EventLine&)>> listeners;
    int stopRequests = 0;

    std::vector<SiteView> sites() const override { return siteList; }
    std::vector<std::string> pluginNames() const override { return plugins; }
    void showOptions(size_t index) override {
        optionsShown.push_back(index);
        if (onShowOptions) {
            onShowOptions(index);
        }
    }
    bool isOnline() const override { return online; }
    void goOffline() override {
        calls.push_back("goOffline");
        online = false;
    }
    void goOnline() override {
        calls.push_back("goOnline");
        if (onGoOnline) {
            onGoOnline();
        }
        online = true;
    }
    std::vector<EventLine> eventLines() const override { return lines; }
    void onEventLine(std::function<void(const EventLine&)> callback) override {
        listeners.push_back(std::move(callback));
    }
    void logError(const std::string& text) override {
        errorsLogged.push_back(text);
        announce({text, true});
    }
    void requestStop() override { ++stopRequests; }

    // A new line of the event log, as the server announces it.
    void announce(EventLine line) {
        line.sequence = lines.size() + 1;
        lines.push_back(line);
        for (auto& listener : listeners) {
            listener(line);
        }
    }
};

class FrmMainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        script->setFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
    }

    QStringList logRows() const {
        QStringList rows;
        for (int i = 0; i < window.lstLog->count(); ++i) {
            rows << window.lstLog->item(i)->text();
        }
        return rows;
    }

    static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    FakeServer server;
    std::vector<QUrl> opened;
    std::shared_ptr<ScriptedDialogs> script = std::make_shared<ScriptedDialogs>();
    platform::ui::ScopedDialogs useScript{script};
    frmMain window{server, [this](const QUrl& url) { opened.push_back(url); }};
};

TEST_F(FrmMainTest, ListsSitesAndPluginsAndClickingASiteOpensItsAddress) {
    ASSERT_EQ(window.lstSites->count(), 2);
    EXPECT_TRUE(window.lstSites->item(1)->text().contains("Docs"));
    EXPECT_TRUE(window.lstSites->item(1)->text().contains("http://127.0.0.1:8001/"));
    ASSERT_EQ(window.cmdOptions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(window.cmdOptions[i]->text(), "Options...");
        auto* name = window.findChild<QLabel*>(QString("lblPlugin_%1").arg(i));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text().toStdString(), server.plugins[i]);
    }

    window.show();
    QListWidgetItem* docs = window.lstSites->item(1);
    QTest::mouseClick(window.lstSites->viewport(), Qt::LeftButton, {},
                      window.lstSites->visualItemRect(docs).center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("http://127.0.0.1:8001/"));
}

TEST_F(FrmMainTest, TheSiteListFollowsAReload) {
    QListWidgetItem* kept = window.lstSites->item(0);
    server.announce({"2024-05-01 10:00:02 information an unrelated line", false});
    EXPECT_EQ(window.lstSites->item(0), kept) << "rebuilt only when the sites changed";
    server.siteList = {{"Default", "http://127.0.0.1:8000/"},
                       {"Docs", "http://127.0.0.1:8005/"},
                       {"New", "http://127.0.0.1:8009/"}};
    server.announce({"2024-05-01 10:00:03 information Zalvo.xml reloaded", false});
    ASSERT_EQ(window.lstSites->count(), 3);
    EXPECT_TRUE(window.lstSites->item(1)->text().contains("http://127.0.0.1:8005/"));
    window.lstSites_Click(window.lstSites->item(2));
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], QUrl("http://127.0.0.1:8009/"));
}

TEST_F(FrmMainTest, OptionsButtonCallsShowOptionsOfItsPlugin) {
    click(window.cmdOptions[1]);
    click(window.cmdOptions[0]);
    EXPECT_EQ(server.optionsShown, (std::vector<size_t>{1, 0}));
    EXPECT_TRUE(script->calls().empty());
    EXPECT_TRUE(server.errorsLogged.empty());
}

TEST_F(FrmMainTest, AFailingShowOptionsIsShownInAMessageBoxAndLogged) {
    struct Case {
        std::function<void()> fail;
        std::string expected;
    };
    const Case cases[] = {
        {[] { throw platform::Error(platform::err::PermissionDenied, "ShowOptions"); },
         "Error 70: Permission denied [Folders]"},
        {[] { throw std::runtime_error("window failed"); }, "Error: window failed [Folders]"},
        {[] { throw 42; }, "Error: unknown failure [Folders]"},
    };
    for (const auto& c : cases) {
        server.onShowOptions = [&](size_t) { c.fail(); };
        script->expectMessage(MessageResult::Ok);
        click(window.cmdOptions[1]);
        ASSERT_FALSE(script->calls().empty());
        const auto& shown = script->calls().back();
        EXPECT_EQ(shown.kind, DialogKind::MessageBox);
        EXPECT_EQ(shown.text, c.expected);
        EXPECT_EQ(shown.title, "Zalvo");
        EXPECT_EQ(shown.icon, MessageIcon::Exclamation);
        ASSERT_FALSE(server.errorsLogged.empty());
        EXPECT_EQ(server.errorsLogged.back(), c.expected);
    }
    EXPECT_EQ(server.errorsLogged.size(), 3u);
    EXPECT_EQ(script->pending(), 0u);
}

TEST_F(FrmMainTest, OnlineButtonTakesTheServerOfflineAndOnlineAgain) {
    EXPECT_EQ(window.cmdOnline->text(), "Go &Offline");
    click(window.cmdOnline);
    EXPECT_EQ(server.calls, std::vector<std::string>{"goOffline"});
    EXPECT_EQ(window.cmdOnline->text(), "Go &Online");
    EXPECT_EQ(window.lblStatus->text(), "The server is offline.");

    // Listening again can fail (the port was taken meanwhile): the window says so and stays
    // offline.
    server.onGoOnline = [] {
        throw platform::Error(platform::err::DeviceIO, "GoOnline", "Port 8000 is in use");
    };
    script->expectMessage(MessageResult::Ok);
    click(window.cmdOnline);
    EXPECT_EQ(window.cmdOnline->text(), "Go &Online");
    ASSERT_EQ(server.errorsLogged.size(), 1u);
    EXPECT_EQ(server.errorsLogged[0], "Error 57: Port 8000 is in use [GoOnline]");

    server.onGoOnline = nullptr;
    click(window.cmdOnline);
    EXPECT_EQ(server.calls, (std::vector<std::string>{"goOffline", "goOnline", "goOnline"}));
    EXPECT_EQ(window.cmdOnline->text(), "Go &Offline");
    EXPECT_EQ(window.lblStatus->text(), "The server is online.");
}

TEST_F(FrmMainTest, EventLogShowsNewLinesAsTheyComeWithErrorsMarked) {
    EXPECT_EQ(logRows(), (QStringList{"2024-05-01 10:00:00 Server started",
                                      "2024-05-01 10:00:01 Error 53: File not found [Packages]"}));
    // A line written while the window subscribed reaches it both with the lines so far and
    // through the callback: it is shown once.
    for (auto& listener : server.listeners) {
        listener(server.lines[1]);
    }
    EXPECT_EQ(window.lstLog->count(), 2);
    window.resize(560, 520);
    window.show();
    for (int i = 0; i < 200; ++i) {
        server.announce({"line " + std::to_string(i), i == 199});
    }
    QApplication::processEvents();
    ASSERT_EQ(window.lstLog->count(), 202);
    QListWidgetItem* last = window.lstLog->item(201);
    EXPECT_EQ(last->text(), "line 199");
    QListWidgetItem* plain = window.lstLog->item(200);
    EXPECT_NE(last->foreground().color(), plain->foreground().color());
    EXPECT_TRUE(last->font().bold());
    EXPECT_FALSE(plain->font().bold());
    EXPECT_TRUE(window.lstLog->item(1)->font().bold());
    // The view follows the new lines.
    QScrollBar* bar = window.lstLog->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(ControlWindowTest, ClosingTheWindowStopsTheServerAndLaterLinesAreIgnored) {
    FakeServer server;
    openControlWindow(server);
    QPointer<QWidget> window;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "frmMain" && top->isVisible()) {
            window = top;
        }
    }
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->close());
    EXPECT_EQ(server.stopRequests, 1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // The server still announces lines while it shuts down; the window is gone.
    server.announce({"Server stopped", false});
}

TEST_F(FrmMainTest, Screenshot) {
    window.resize(560, 520);
    window.show();
    QFontInfo info(window.font());
    EXPECT_FALSE(info.family().isEmpty());
    EXPECT_TRUE(QFontDatabase::families().contains(info.family())) << info.family().toStdString();

    QString folder = QString(ZALVO_BUILD_DIR) + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(window.grab().toImage().save(folder + "/control-window-fake.png"));
}

}  // namespace
}  // namespace zalvo::gui
