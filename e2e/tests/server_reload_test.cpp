// SIGHUP: zalvo reads Zalvo.xml again while it serves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "core/config.h"
#include "core/server.h"
#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

namespace fs = std::filesystem;

// A port nothing listens on now.
int freePort() {
    return TakenPort().port();
}

std::string site(const std::string& name, int port, const std::string& root) {
    return "<Site><Name>" + name + "</Name><Port>" + std::to_string(port) + "</Port><Root>" + root +
           "</Root></Site>";
}

std::string url(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

class Reload : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"main", "moving", "gone", "added"}) {
            home_.write(std::string("sites/") + name + "/index.htm", name);
        }
        home_.write("sites/main/private/p.txt", "private page");
    }
    // Sends SIGHUP and waits until the server's output says the reload is done.
    void reload(ZalvoProcess& zalvo) {
        size_t before =
            countLines(zalvo.errors(), "zalvo: ") + countLines(zalvo.output(), "zalvo: ");
        ::kill(zalvo.pid(), SIGHUP);
        ASSERT_TRUE(waitFor([&] {
            zalvo.waitUntilServing(SIZE_MAX, 20);  // takes in what it printed
            return countLines(zalvo.errors(), "zalvo: ") + countLines(zalvo.output(), "zalvo: ") >
                       before ||
                   !zalvo.running();
        }));
        ASSERT_TRUE(zalvo.running()) << "SIGHUP ended the server: " << zalvo.errors();
    }
    std::string events() const { return home_.read("logs/Event.log"); }
    TempHome home_;
    std::string plugin_ = testPluginPath();
};

TEST_F(Reload, MovesAChangedSiteStartsAndStopsOthersAndLeavesTheRestServing) {
    int moving = freePort();
    int gone = freePort();
    home_.write("Zalvo.xml", "<Zalvo>" + site("Main", 0, "sites/main") +
                                 site("Moving", moving, "sites/moving") +
                                 site("Gone", gone, "sites/gone") + "<Plugin><Path>" + plugin_ +
                                 "</Path></Plugin></Zalvo>");
    ZalvoProcess zalvo(home_.path());
    ASSERT_TRUE(zalvo.waitUntilServing(3)) << zalvo.errors();
    std::string main = zalvo.url("Main");
    HttpClient kept;  // one connection to Main, open across the reload
    ASSERT_EQ(kept.get(main).body, "main");
    ASSERT_EQ(httpGet(url(moving)).body, "moving");

    int moved = freePort();
    int added = freePort();
    home_.write("Zalvo.xml",
                "<Zalvo><CombinedLog>True</CombinedLog>" + site("Main", 0, "sites/main") +
                    site("Moving", moved, "sites/moving") + site("Added", added, "sites/added") +
                    "<Plugin><Path>" + plugin_ + "</Path></Plugin></Zalvo>");
    reload(zalvo);
    EXPECT_NE(zalvo.output().find("zalvo: Zalvo.xml reloaded: Main " + main + ", Moving " +
                                  url(moved) + ", Added " + url(added)),
              std::string::npos)
        << zalvo.output();
    HttpResult same = kept.get(main);
    EXPECT_EQ(same.body, "main");
    EXPECT_EQ(same.newConnections, 0) << "Main kept serving on its connection";
    EXPECT_EQ(httpGet(url(moved)).body, "moving");
    EXPECT_NE(httpGet(url(moving)).status, 200) << "the old port is closed";
    EXPECT_NE(httpGet(url(gone)).status, 200) << "a removed site stops";
    EXPECT_EQ(httpGet(url(added)).body, "added");
    // The plugin kept what it set up: its login still guards Main.
    EXPECT_EQ(kept.get(main + "private/p.txt").status, 401);
    EXPECT_EQ(kept.get(main + "private/p.txt", {}, "GET", "alice:s3cret").body, "private page");
    ASSERT_TRUE(waitFor([&] { return countLines(events(), "Zalvo.xml reloaded") == 1; }))
        << events();
    std::string log = events();
    EXPECT_EQ(countLines(log, "Site \"Moving\" listens on " + url(moved)), 1U) << log;
    EXPECT_EQ(countLines(log, "Site \"Gone\" is no longer served"), 1U) << log;
    EXPECT_EQ(countLines(log, "takes a restart"), 0U) << log;

    // The Combined Log Format log, switched on by the reload, names the login's user.
    ASSERT_TRUE(waitFor([&] {
        return home_.read("logs/Access.log").find("alice") != std::string::npos;
    })) << home_.read("logs/Access.log")
        << events();
    std::string access = home_.read("logs/Access.log");
    std::string line = access.substr(access.find("127.0.0.1 - alice"));
    line = line.substr(0, line.find('\n'));
    const std::regex combined(
        R"re(^(\S+) \S+ (\S+) \[[\w:/]+\s[+\-]\d{4}\] "(\S+) (\S+)\s*(\S*)" (\d{3}) (\S+) "(?:[^"\\]|\\.)*" "(?:[^"\\]|\\.)*"$)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, combined)) << line;
    EXPECT_EQ(m[4], "/private/p.txt");
    EXPECT_EQ(m[5], "HTTP/1.1");
    EXPECT_EQ(m[6], "200");
    EXPECT_EQ(m[7], "12");

    // A Zalvo.xml that does not load changes nothing, and says why once; the logs, moved away
    // as a rotation does, are opened anew.
    fs::rename(home_.file("logs/Event.log"), home_.file("logs/Event.log.1"));
    home_.write("Zalvo.xml",
                "<Zalvo>" + site("Main", 0, "sites/main") + site("Moving", 80, "nowhere"));
    reload(zalvo);
    EXPECT_NE(zalvo.errors().find("zalvo: Zalvo.xml was not reloaded: "), std::string::npos)
        << zalvo.errors();
    ASSERT_TRUE(waitFor([&] { return countLines(events(), "was not reloaded") == 1; })) << events();
    EXPECT_EQ(countLines(events(), "everything stays as it was"), 1U);
    EXPECT_EQ(kept.get(main).body, "main");
    EXPECT_EQ(httpGet(url(moved)).body, "moving");
    EXPECT_EQ(httpGet(url(added)).body, "added");

    // A changed plugin list is said to take a restart; the plugin stays.
    home_.write("Zalvo.xml", "<Zalvo>" + site("Main", 0, "sites/main") +
                                 site("Moving", moved, "sites/moving") +
                                 site("Added", added, "sites/added") + "</Zalvo>");
    reload(zalvo);
    ASSERT_TRUE(waitFor([&] { return countLines(events(), "takes a restart") == 1; })) << events();
    EXPECT_EQ(kept.get(main + "private/p.txt").status, 401);

    EXPECT_EQ(zalvo.stop(), 0) << zalvo.errors();
    EXPECT_NE(zalvo.output().find("zalvo stopped"), std::string::npos);
    EXPECT_NE(home_.read("logs/Event.log.1").find("started"), std::string::npos);
}

TEST_F(Reload, ASiteThatCannotTakeItsNewPortGoesOnWithTheOldOne) {
    int port = freePort();
    home_.write("Zalvo.xml", "<Zalvo>" + site("Main", 0, "sites/main") +
                                 site("Moving", port, "sites/moving") + "</Zalvo>");
    ZalvoProcess zalvo(home_.path());
    ASSERT_TRUE(zalvo.waitUntilServing(2)) << zalvo.errors();
    // The port it is to move to is taken.
    TakenPort taken;
    int busy = taken.port();
    home_.write("Zalvo.xml", "<Zalvo>" + site("Main", 0, "sites/main") +
                                 site("Moving", busy, "sites/moving") + "</Zalvo>");
    reload(zalvo);
    ASSERT_TRUE(waitFor([&] {
        return countLines(events(), "it goes on with its settings from before, on " + url(port)) ==
               1;
    })) << events();
    EXPECT_EQ(httpGet(url(port)).body, "moving");
    EXPECT_EQ(httpGet(zalvo.url("Main")).body, "main");
    EXPECT_EQ(zalvo.stop(), 0);
}

TEST_F(Reload, ARenewedCertificateIsTakenAndOneThatDoesNotLoadKeepsTheOld) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl is not installed (scripts/install-deps.sh installs it)";
    }
    auto makeCertificate = [&] {
        std::string command = "cd '" + home_.path() +
                              "' && openssl req -x509 -newkey ec -pkeyopt "
                              "ec_paramgen_curve:prime256v1 -nodes -keyout key.pem -out cert.pem "
                              "-days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1";
        return std::system(command.c_str());
    };
    ASSERT_EQ(makeCertificate(), 0);
    home_.write("Zalvo.xml",
                "<Zalvo><Site><Name>Secure</Name><Port>0</Port><Root>sites/main</Root>"
                "<Certificate>cert.pem</Certificate><Key>key.pem</Key></Site>" +
                    site("Main", 0, "sites/moving") + "</Zalvo>");
    ZalvoProcess zalvo(home_.path());
    ASSERT_TRUE(zalvo.waitUntilServing(2)) << zalvo.errors();
    std::string secure = zalvo.url("Secure");
    ASSERT_EQ(httpGet(secure).body, "main");

    // Renewed in place, under the same names: the site listens again with it.
    ASSERT_EQ(makeCertificate(), 0);
    reload(zalvo);
    ASSERT_TRUE(waitFor([&] { return countLines(events(), "Zalvo.xml reloaded") == 1; }));
    EXPECT_EQ(countLines(events(), "Site \"Secure\" listens on " + secure), 1U) << events();
    EXPECT_EQ(countLines(events(), "Site \"Main\" listens"), 0U) << "Main is left alone";
    EXPECT_EQ(httpGet(secure).body, "main");

    // A certificate file that does not load: the site goes on with the one it had.
    home_.write("cert.pem", "not a certificate");
    reload(zalvo);
    ASSERT_TRUE(waitFor([&] { return countLines(events(), "Zalvo.xml reloaded") == 2; }));
    EXPECT_EQ(countLines(events(), "it goes on with its settings from before"), 1U) << events();
    EXPECT_EQ(httpGet(secure).body, "main");
    EXPECT_EQ(httpGet(zalvo.url("Main")).body, "moving");
    EXPECT_EQ(zalvo.stop(), 0) << zalvo.errors();
}

// The server in this process, driven as the control window drives it.
TEST(ReloadInProcess, WhileOfflineTheNewSettingsWaitForGoOnline) {
    int argc = 1;
    char name[] = "e2e_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    TempHome home;
    home.write("sites/main/index.htm", "main");
    int first = freePort();
    home.write("Zalvo.xml", "<Zalvo>" + site("Main", first, "sites/main") + "</Zalvo>");
    server::Server server(server::loadConfig(home.path()));
    EXPECT_FALSE(server.reload().loaded) << "not started yet";
    server.start();
    ASSERT_EQ(httpGet(url(first)).body, "main");

    server.control().goOffline();
    int second = freePort();
    home.write("Zalvo.xml", "<Zalvo>" + site("Main", second, "sites/main") + "</Zalvo>");
    server::ReloadResult result = server.reload();
    EXPECT_TRUE(result.loaded) << result.message;
    EXPECT_EQ(server.state(), server::Server::State::Offline);
    EXPECT_NE(httpGet(url(second)).status, 200) << "offline: nothing listens";
    server.control().goOnline();
    EXPECT_EQ(httpGet(url(second)).body, "main");
    EXPECT_NE(httpGet(url(first)).status, 200);
    ASSERT_EQ(server.control().sites().size(), 1U);
    EXPECT_EQ(server.control().sites()[0].url, url(second));
    server.stop();
    EXPECT_EQ(server.state(), server::Server::State::Stopped);
    EXPECT_FALSE(server.reload().loaded);
}

}  // namespace
}  // namespace zalvo::e2e
