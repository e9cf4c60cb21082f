// The control window on the real server: in-process with Morvit loaded (its options window,
// a rewrite that applies to the next request, offline and online, closing), on the demo home
// with every plugin (the README's picture), and the zalvo executable started with --gui.
#include <curl/curl.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/server.h"
#include "frm_main.h"
#include "host/testing/plugin_copy.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "platform/ui/scripted_dialogs.h"

namespace zalvo::gui {
namespace {

namespace fs = std::filesystem;

struct Reply {
    bool connected = false;
    long status = 0;
    std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

Reply fetchBlocking(const std::string& url) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    reply.connected = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

// Fetches on another thread while this (the main) thread waits in its event loop, which gives
// the plugin lock up for the request's pass.
Reply fetch(const std::string& url) {
    QEventLoop loop;
    auto pending = std::async(std::launch::async, [&loop, url] {
        Reply reply = fetchBlocking(url);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        return reply;
    });
    bool timedOut = false;
    QTimer::singleShot(15000, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    if (timedOut) {
        ADD_FAILURE() << "no answer from " << url;
    }
    // The fetching thread may still be returning from its call (the request itself gives up
    // within its own time limit); the loop must outlive it.
    return pending.get();
}

// A scratch home with a site folder of two pages.
class ScratchHome : public platform::testing::ScratchFolder {
  public:
    ScratchHome() : ScratchFolder("zalvo-gui") {
        write("site/old.htm", "the old page");
        write("site/new.htm", "the new page");
    }
};

TEST(ControlWindowServerTest, MorvitOptionsOfflineOnlineAndCloseOnTheRealServer) {
    ScratchHome home;
    testing::PluginCopy morvit(ZALVO_BUILD_DIR, "Morvit");
    server::ServerConfig config;
    config.home = home.path().string();
    config.logFolder = (home.path() / "logs").string();
    server::SiteConfig site;
    site.name = "Default";
    site.root = (home.path() / "site").string();
    config.sites.push_back(site);
    config.plugins.push_back({morvit.folder() + "/Morvit.so", "Plugin 1"});

    auto script = std::make_shared<platform::ui::ScriptedDialogs>();
    script->setFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
    platform::ui::ScopedDialogs useScript(script);

    server::Server server(std::move(config));
    server.start();
    frmMain window(server.control(), [](const QUrl&) {});
    window.show();
    ASSERT_EQ(window.cmdOptions.size(), 1u);
    const std::string url = server.control().sites().at(0).url;
    EXPECT_EQ(fetch(url + "old.htm").body, "the old page");

    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* options = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(options, nullptr);
        ran = true;
        EXPECT_EQ(options->windowTitle(), "Morvit");
        // Requests are answered while the modal window is open.
        EXPECT_EQ(fetch(url + "old.htm").body, "the old page");
        script->expectInput("\\old.htm").expectInput("\\new.htm");
        QTest::mouseClick(options->findChild<QPushButton*>("cmdAdd"), Qt::LeftButton);
        // The new entry applies to the next request at once.
        EXPECT_EQ(fetch(url + "old.htm").body, "the new page");
        QTest::mouseClick(options->findChild<QPushButton*>("cmdClose"), Qt::LeftButton);
    });
    QTest::mouseClick(window.cmdOptions[0], Qt::LeftButton);
    EXPECT_TRUE(ran);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The rewrite's event line reached the window's log.
    bool logged = false;
    for (int i = 0; i < window.lstLog->count(); ++i) {
        logged |= window.lstLog->item(i)->text().contains(
            "Modified URL from \"\\old.htm\" to \"\\new.htm\"");
    }
    EXPECT_TRUE(logged);

    QTest::mouseClick(window.cmdOnline, Qt::LeftButton);
    EXPECT_FALSE(server.isOnline());
    EXPECT_FALSE(fetch(url + "new.htm").connected);
    QTest::mouseClick(window.cmdOnline, Qt::LeftButton);
    EXPECT_TRUE(server.isOnline());
    EXPECT_EQ(fetch(url + "new.htm").body, "the new page");

    EXPECT_TRUE(window.close());
    EXPECT_TRUE(server.stopRequested());
    server.stop();
    std::string saved = platform::readFile(morvit.folder() + "/Morvit.xml");
    EXPECT_NE(saved.find("\\old.htm"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\\new.htm"), std::string::npos) << saved;
}

// The demo home as scripts/run-demo.sh lays it out, every site and the KVX node on a free
// port; the window's picture after a visit to the rewritten page.
TEST(ControlWindowServerTest, OnTheDemoHomeListsItsSitesAndPlugins) {
    platform::testing::ScratchFolder home("zalvo-gui-demo");
    const std::string layout = "'" ZALVO_BUILD_DIR "/bin/zalvo-home' '" ZALVO_BUILD_DIR "' '" +
                               home.path().string() + "' 0 >/dev/null 2>&1";
    ASSERT_EQ(std::system(layout.c_str()), 0) << layout;
    ::setenv("KVX_PORT", "0", 1);
    server::Server server(server::loadConfig(home.path().string()));
    server.start();
    frmMain window(server.control(), [](const QUrl&) {});
    window.resize(560, 520);
    window.show();

    std::vector<std::string> sites;
    for (const auto& site : server.control().sites()) {
        sites.push_back(site.name);
    }
    EXPECT_EQ(sites, (std::vector<std::string>{"Main", "Files"}));
    const std::vector<std::string> plugins = server.control().pluginNames();
    for (const char* plugin : {"Morvit", "Tovrek", "PLIX", "Tarrow", "Selvane"}) {
        if (fs::exists(home.path() / "plugins" / plugin)) {
            EXPECT_NE(std::find(plugins.begin(), plugins.end(), plugin), plugins.end()) << plugin;
        }
    }
    EXPECT_EQ(window.cmdOptions.size(), plugins.size());

    const std::string url = server.control().sites().at(0).url;
    EXPECT_EQ(fetch(url + "old.htm").body,
              platform::readFile((home.path() / "sites/main/new.htm")));
    QTest::qWait(50);
    bool rewriteShown = false;
    for (int i = 0; i < window.lstLog->count(); ++i) {
        rewriteShown |= window.lstLog->item(i)->text().contains("Modified URL from");
    }
    EXPECT_TRUE(rewriteShown);

    const QString folder = QString(ZALVO_BUILD_DIR) + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(window.grab().toImage().save(folder + "/control-window.png"));
    server.stop();
    ::unsetenv("KVX_PORT");
}

TEST(ControlWindowServerTest, ZalvoWithGuiServesAndStopsCleanlyOnSigterm) {
    ScratchHome home;
    home.write("Zalvo.xml",
               "<Zalvo>\r\n\t<Site>\r\n\t\t<Name>Default</Name>\r\n\t\t<Port>0</Port>\r\n"
               "\t\t<Root>site</Root>\r\n\t</Site>\r\n</Zalvo>\r\n");
    QProcess zalvo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    zalvo.setProcessEnvironment(environment);
    zalvo.start(QString(ZALVO_BUILD_DIR) + "/bin/zalvo",
                {"--home", QString::fromStdString(home.path().string()), "--gui"});
    ASSERT_TRUE(zalvo.waitForStarted(10000));
    // The first line of output names the site and its address.
    QString line;
    QElapsedTimer clock;
    clock.start();
    while (!zalvo.canReadLine() && clock.elapsed() < 15000 && zalvo.state() == QProcess::Running) {
        zalvo.waitForReadyRead(100);
    }
    line = QString::fromUtf8(zalvo.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("Default: http://127.0.0.1:"))
        << line.toStdString() << zalvo.readAllStandardError().toStdString();
    std::string url = line.mid(QString("Default: ").size()).toStdString();
    EXPECT_EQ(fetchBlocking(url + "new.htm").body, "the new page");

    zalvo.terminate();  // SIGTERM
    ASSERT_TRUE(zalvo.waitForFinished(15000));
    EXPECT_EQ(zalvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(zalvo.exitCode(), 0) << zalvo.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace zalvo::gui
