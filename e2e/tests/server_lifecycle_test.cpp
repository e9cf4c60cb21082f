// Starting and stopping zalvo: the command line, start errors, HTTPS, and the server's
// control of going offline and online.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <future>

#include "core/config.h"
#include "core/server.h"
#include "e2e/zalvo_process.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace zalvo::e2e {
namespace {

namespace fs = std::filesystem;

TEST(StartErrors, EndWithStatusOneAndOneClearMessage) {
    // A port that is taken for as long as this test runs.
    TakenPort taken;
    std::string busyPort = std::to_string(taken.port());

    auto site = [](const std::string& port, const std::string& root) {
        return "<Zalvo><Site><Name>Main</Name><Port>" + port + "</Port><Root>" + root +
               "</Root></Site>";
    };
    struct Case {
        const char* name;
        std::string xml;  // empty: no Zalvo.xml
        std::vector<std::string> mentions;
    } cases[] = {
        {"no configuration", "", {"there is no ", "/Zalvo.xml: ", "--home DIR"}},
        {"bad port", site("80x", "root") + "</Zalvo>", {"Site 1", "Port \"80x\""}},
        {"missing root", site("0", "nowhere") + "</Zalvo>", {"Root \"nowhere\"", "no such folder"}},
        {"port in use", site(busyPort, "root") + "</Zalvo>", {"port " + busyPort, "in use"}},
        {"missing plugin",
         site("0", "root") + "<Plugin><Path>plugins/None/None.so</Path></Plugin></Zalvo>",
         {"Plugin 1", "plugins/None/None.so", "no such file"}},
        {"not a plugin",
         site("0", "root") + "<Plugin><Path>root/fake.so</Path></Plugin></Zalvo>",
         {"Plugin 1", "fake.so", "cannot be loaded"}},
    };
    for (const auto& c : cases) {
        TempHome home;
        home.write("root/fake.so", "not a library");
        if (!c.xml.empty()) {
            home.write("Zalvo.xml", c.xml);
        }
        ZalvoProcess zalvo(home.path());
        EXPECT_EQ(zalvo.waitForExit(), 1) << c.name;
        std::string message = zalvo.errors();
        // One line of ours (the toolkit may add notes of its own).
        EXPECT_EQ(countLines(message, "zalvo: "), 1U) << c.name << ": " << message;
        for (const auto& part : c.mentions) {
            EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;
        }
        EXPECT_FALSE(fs::exists(home.file("Zalvo.xml")) && c.xml.empty())
            << "a missing configuration is not created";
    }
}

TEST(Https, ServesASiteWithCertificateAndKey) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl is not installed (scripts/install-deps.sh installs it)";
    }
    TempHome home;
    std::string command = "cd '" + home.path() +
                          "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                          "-nodes -keyout key.pem -out cert.pem -days 1 -subj /CN=127.0.0.1 "
                          ">/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    home.write("sites/main/index.htm", "<p>secure</p>");
    std::string big(1500000, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 % 253);
    }
    home.write("sites/main/big.bin", big);
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main",
                                              "\t\t<Certificate>cert.pem</Certificate>\r\n"
                                              "\t\t<Key>key.pem</Key>\r\n")}));
    ZalvoProcess zalvo(home.path());
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
    std::string url = zalvo.url("Main");
    EXPECT_EQ(url.rfind("https://127.0.0.1:", 0), 0U) << url;
    HttpResult r = httpGet(url);
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, "<p>secure</p>");
    EXPECT_TRUE(httpGet(url + "big.bin").body == big) << "a file of several pieces";
    EXPECT_TRUE(httpGet(url + "big.bin", {"Range: bytes=600000-"}).body == big.substr(600000));
    std::string plain = "http" + url.substr(5);
    EXPECT_NE(httpGet(plain).status, 200) << "no plain HTTP on a TLS site";
    EXPECT_EQ(zalvo.stop(), 0) << zalvo.errors();
}

// A server run inside the test process: its Qt application and its home.
class InProcessServer : public ::testing::Test {
  protected:
    int argc_ = 1;
    char name_[13] = "server_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication application_{argc_, argv_};
    TempHome home;
};

// The server in this process, as the control window drives it.
TEST_F(InProcessServer, GoesOfflineAndOnlineOnTheSamePort) {
    home.write("sites/main/index.htm", "online");
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}));
    server::Server server(server::loadConfig(home.path()));
    server.start();
    ServerControl& control = server.control();
    std::vector<std::string> seen;
    control.onEventLine([&](const EventLine& line) { seen.push_back(line.text); });
    ASSERT_EQ(control.sites().size(), 1U);
    std::string url = control.sites()[0].url;
    EXPECT_EQ(control.sites()[0].name, "Main");
    EXPECT_TRUE(control.pluginNames().empty());
    EXPECT_EQ(httpGet(url).body, "online");

    control.goOffline();
    EXPECT_FALSE(control.isOnline());
    EXPECT_NE(httpGet(url).status, 200) << "nothing listens while offline";
    control.goOnline();
    EXPECT_TRUE(control.isOnline());
    EXPECT_EQ(control.sites()[0].url, url) << "the same port again";
    EXPECT_EQ(httpGet(url).body, "online");

    control.logError("from the window");
    QCoreApplication::processEvents();
    EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                           [](const std::string& s) {
                               return s.find("\terror\tfrom the window") != std::string::npos;
                           }),
              seen.end());
    auto lines = control.eventLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const EventLine& l) {
        return !l.isError && l.text.find("offline") != std::string::npos;
    }));
    control.requestStop();
    EXPECT_TRUE(server.stopRequested());
    server.stop();
    EXPECT_NE(httpGet(url).status, 200);
}

// The services object as plugins create it, on a server that has not started listening.
TEST_F(InProcessServer, ServicesReachTheServerByProgIdOrClassAndCheckSiteNumbers) {
    home.makeFolder("sites/open");
    home.makeFolder("sites/local");
    home.write("Zalvo.xml",
               "<Zalvo><Site><Name>Open</Name><Bind>0.0.0.0</Bind><Port>0</Port>"
               "<Root>sites/open</Root></Site><Site><Name>Local</Name><Port>0</Port>"
               "<Root>sites/local</Root></Site></Zalvo>");
    auto create = [](std::string_view id) {
        return platform::Registry::instance().createAs<IZalvoServices>(id, IID_cZalvoPlugin);
    };
    std::shared_ptr<IZalvoServices> byProgId;
    {
        server::Server server(server::loadConfig(home.path()));  // not started: no socket
        byProgId = create(kServicesProgId);
        auto byClass = create(CLSID_cZalvoPlugin.text());
        platform::TextArray sites;
        byClass->GetSiteList(sites);
        EXPECT_EQ(sites, (platform::TextArray{0, {"", "Open", "Local"}}));
        std::string info;
        byProgId->GetSiteInfo(2, info);
        EXPECT_EQ(info, "Local http://127.0.0.1:0/");
        for (int16_t bad : {0, 3, -1}) {
            try {
                byProgId->ProtectPath(bad, "\\", "u", "p");
                ADD_FAILURE() << "site " << bad << " accepted";
            } catch (const platform::Error& e) {
                EXPECT_EQ(e.number(), platform::err::SubscriptOutOfRange) << bad;
            }
        }
        std::vector<platform::Variant> three{platform::Variant("a"), platform::Variant(true),
                                             platform::Variant("c")};
        EXPECT_THROW(byProgId->invoke("LogEvent", three), platform::Error);
        byProgId->ProtectPath(1, "\\", "u", "p");
        byProgId->ProtectPath(2, "\\", "u", "p");
        std::string folder;
        byClass->GetLogFolder(folder);
        EXPECT_EQ(folder, home.path() + "/logs");
    }
    std::string events = home.read("logs/Event.log");
    EXPECT_EQ(countLines(events, "\terror\tSite \"Open\" asks for a password"), 1U) << events;
    EXPECT_EQ(countLines(events, "Site \"Local\""), 0U) << "a loopback site gets no warning";
    try {
        std::string folder;
        byProgId->GetLogFolder(folder);
        ADD_FAILURE() << "a services object outlived its server and still answered";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), platform::err::ObjectNotSet);
    }
}

// A plugin's options window runs a nested event loop; requests go on being answered, also
// those that need the main thread.
TEST_F(InProcessServer, RequestsAreAnsweredWhileAnOptionsWindowIsOpen) {
    home.write("sites/main/index.htm", "home");
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}, {testPluginPath()}));
    server::Server server(server::loadConfig(home.path()));
    server.start();
    std::string url = server.control().sites()[0].url;
    ASSERT_EQ(server.control().pluginNames(), std::vector<std::string>{"ZalvoTestPlugin"});

    auto client = std::async(std::launch::async, [&] {
        HttpResult page = httpGet(url + "plugin/page");
        HttpResult close = httpGet(url + "plugin/close-options");
        return page.body + " / " + close.body;
    });
    auto opened = std::chrono::steady_clock::now();
    server.control().showOptions(0);  // returns when the client closed it
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - opened)
            .count();
    EXPECT_LT(seconds, 9) << "the options loop ran into its own time limit";
    ASSERT_EQ(client.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(client.get(), "<html><body>made by the plugin</body></html> / closed");
    EXPECT_THROW(server.control().showOptions(1), platform::Error);
    server.stop();
}

}  // namespace
}  // namespace zalvo::e2e
