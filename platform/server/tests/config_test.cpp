#include "core/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing.h"

namespace zalvo::server {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home_ / "sites" / "main");
        scratch_.write("cert.pem", "x");
        scratch_.write("key.pem", "x");
    }

    ServerConfig parse(const std::string& text) {
        return parseConfig(text, home_.string(), "Zalvo.xml");
    }
    // The message of the ConfigError the text gives, or "" when it is accepted.
    std::string problem(const std::string& text) {
        try {
            parse(text);
            return "";
        } catch (const ConfigError& e) {
            return e.what();
        }
    }
    static std::string site(const std::string& body) {
        return "<Zalvo>\r\n<Site>" + body + "</Site>\r\n</Zalvo>\r\n";
    }

    platform::testing::ScratchFolder scratch_{"zalvo-config"};
    fs::path home_ = scratch_.path();
};

TEST_F(ConfigTest, ReadsSitesAndPluginsWithDefaultsAndPathsFromTheHome) {
    ServerConfig config = parse(
        "<Zalvo>\r\n\t<LogFolder>var/log</LogFolder>\r\n"
        "\t<Site>\r\n\t\t<Name>Main</Name>\r\n\t\t<Port>8000</Port>\r\n"
        "\t\t<Root>sites/main</Root>\r\n\t</Site>\r\n"
        "\t<Site>\r\n\t\t<Name>Second</Name>\r\n\t\t<Bind>::1</Bind>\r\n\t\t<Port> 0 </Port>\r\n"
        "\t\t<Root>" +
        (home_ / "sites").string() +
        "/</Root>\r\n\t\t<Listing>false</Listing>\r\n"
        "\t\t<Certificate>cert.pem</Certificate>\r\n\t\t<Key>key.pem</Key>\r\n\t</Site>\r\n"
        "\t<Plugin>\r\n\t\t<Path>plugins/Sample/Sample.so</Path>\r\n\t</Plugin>\r\n"
        "\t<Plugin>\r\n\t\t<Path>/opt/x/Other.so</Path>\r\n\t</Plugin>\r\n"
        "\t<MaxConnectionsPerAddress>40</MaxConnectionsPerAddress>\r\n"
        "\t<RequestHeadTimeout> 2 </RequestHeadTimeout>\r\n"
        "\t<RequestHeadSize>8192</RequestHeadSize>\r\n"
        "\t<KeptFilesSize>0</KeptFilesSize>\r\n"
        "\t<LoginChecks>3</LoginChecks><LoginQueue>0</LoginQueue>\r\n"
        "</Zalvo>\r\n");
    EXPECT_EQ(config.limits.maxConnections, ConnectionLimits{}.maxConnections);
    EXPECT_EQ(config.limits.maxPerAddress, 40U);
    EXPECT_EQ(config.limits.headSeconds, 2U);
    EXPECT_EQ(config.limits.headBytes, 8192U);
    EXPECT_EQ(config.keptFilesSize, 0U);
    EXPECT_EQ(config.loginChecks.checks, 3U);
    EXPECT_EQ(config.loginChecks.waiting, 0U);
    EXPECT_EQ(config.loginChecks.waitMs, LoginCheckLimits{}.waitMs);
    EXPECT_EQ(config.logFolder, (home_ / "var" / "log").string());
    ASSERT_EQ(config.sites.size(), 2U);
    const SiteConfig& main = config.sites[0];
    EXPECT_EQ(main.name, "Main");
    EXPECT_EQ(main.bind, "127.0.0.1");
    EXPECT_EQ(main.port, 8000);
    EXPECT_EQ(main.root, (home_ / "sites" / "main").string());
    EXPECT_TRUE(main.listing);
    EXPECT_FALSE(main.tls());
    const SiteConfig& second = config.sites[1];
    EXPECT_EQ(second.bind, "::1");
    EXPECT_EQ(second.port, 0);
    EXPECT_EQ(second.root, (home_ / "sites").string());
    EXPECT_FALSE(second.listing);
    EXPECT_EQ(second.certificate, (home_ / "cert.pem").string());
    EXPECT_EQ(second.key, (home_ / "key.pem").string());
    ASSERT_EQ(config.plugins.size(), 2U);
    EXPECT_EQ(config.plugins[0].path, (home_ / "plugins" / "Sample" / "Sample.so").string());
    EXPECT_EQ(config.plugins[0].origin, "Plugin 1");
    EXPECT_EQ(config.plugins[1].path, "/opt/x/Other.so");
}

TEST_F(ConfigTest, LogFolderDefaultsToLogsInTheHome) {
    ServerConfig config = parse(site("<Name>A</Name><Port>1</Port><Root>sites/main</Root>"));
    EXPECT_EQ(config.logFolder, (home_ / "logs").string());
    EXPECT_FALSE(config.combinedLog) << "Access.log is off unless asked for";
    EXPECT_TRUE(parse("<Zalvo><CombinedLog>true</CombinedLog><Site><Name>A</Name><Port>1</Port>"
                      "<Root>sites/main</Root></Site></Zalvo>")
                    .combinedLog);
}

TEST_F(ConfigTest, WrongValuesAreReportedWithTheValueAndWhereItCameFrom) {
    const std::string ok = "<Name>A</Name><Port>80</Port><Root>sites/main</Root>";
    struct Case {
        std::string text;
        std::vector<std::string> mentions;
    } cases[] = {
        {"<Zalvo>\r\n</Zalvo>", {"Zalvo.xml", "no <Site>"}},
        {"<Zalvo><Site><Name>A</Name>", {"Zalvo.xml", "not a well-formed"}},
        {"", {"not a well-formed"}},
        {site("<Port>80</Port><Root>sites/main</Root>"), {"Site 1", "no Name"}},
        {site("<Name>A</Name><Root>sites/main</Root>"), {"Site 1", "no Port"}},
        {site("<Name>A</Name><Port>80a</Port><Root>sites/main</Root>"),
         {"Site 1", "Port \"80a\"", "0 to 65535"}},
        {site("<Name>A</Name><Port>65536</Port><Root>sites/main</Root>"), {"\"65536\""}},
        {site("<Name>A</Name><Port>-1</Port><Root>sites/main</Root>"), {"\"-1\""}},
        {site("<Name>A</Name><Port>123456789012</Port><Root>sites/main</Root>"),
         {"\"123456789012\""}},
        {site("<Name>A</Name><Port>80</Port>"), {"Site 1", "no Root"}},
        {site("<Name>A</Name><Port>80</Port><Root>sites/none</Root>"),
         {"Root \"sites/none\"", "no such folder", "sites/none"}},
        {site(ok + "<Bind>localhost.example</Bind>"), {"Bind \"localhost.example\""}},
        {site(ok + "<Listing>yes</Listing>"), {"Listing \"yes\"", "True or False"}},
        {site(ok + "<Certificate>cert.pem</Certificate>"), {"both a Certificate and a Key"}},
        {site(ok + "<Certificate>missing.pem</Certificate><Key>key.pem</Key>"),
         {"Certificate \"missing.pem\"", "no such file"}},
        {"<Zalvo><Site>" + ok + "</Site><Site>" + ok + "</Site></Zalvo>",
         {"Site 2", "Name \"A\"", "another site"}},
        {"<Zalvo><Site>" + ok + "</Site><Plugin><Path></Path></Plugin></Zalvo>",
         {"Plugin 1", "no Path"}},
        {"<Zalvo><MaxConnections>8</MaxConnections><Site>" + ok + "</Site></Zalvo>",
         {"Zalvo.xml, MaxConnections \"8\"", "16 to 1000000"}},
        {"<Zalvo><MaxConnectionsPerAddress>0</MaxConnectionsPerAddress><Site>" + ok +
             "</Site></Zalvo>",
         {"MaxConnectionsPerAddress \"0\""}},
        {"<Zalvo><RequestHeadTimeout>ten</RequestHeadTimeout><Site>" + ok + "</Site></Zalvo>",
         {"RequestHeadTimeout \"ten\"", "1 to 3600"}},
        {"<Zalvo><RequestHeadSize>512</RequestHeadSize><Site>" + ok + "</Site></Zalvo>",
         {"RequestHeadSize \"512\"", "1024 to 1048576"}},
        {"<Zalvo><LoginChecks>0</LoginChecks><Site>" + ok + "</Site></Zalvo>",
         {"LoginChecks \"0\"", "1 to 64"}},
        {"<Zalvo><LoginWait>-1</LoginWait><Site>" + ok + "</Site></Zalvo>",
         {"LoginWait \"-1\"", "0 to 10000"}},
        {"<Zalvo><CombinedLog>on</CombinedLog><Site>" + ok + "</Site></Zalvo>",
         {"CombinedLog \"on\"", "True or False"}},
    };
    for (const auto& c : cases) {
        std::string message = problem(c.text);
        ASSERT_FALSE(message.empty()) << "accepted: " << c.text;
        for (const auto& part : c.mentions) {
            EXPECT_NE(message.find(part), std::string::npos)
                << "\"" << message << "\" lacks \"" << part << "\"";
        }
    }
}

TEST_F(ConfigTest, LoadConfigNamesAMissingFileOrHome) {
    try {
        loadConfig(home_.string());
        FAIL() << "no Zalvo.xml, yet accepted";
    } catch (const ConfigError& e) {
        std::string message = e.what();
        std::string path = (home_ / "Zalvo.xml").string();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_EQ(message.find(path), message.rfind(path)) << "the path once: " << message;
        EXPECT_NE(message.find("--home DIR"), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists(home_ / "Zalvo.xml")) << "reading must not create the file";
    try {
        loadConfig((home_ / "nowhere").string());
        FAIL() << "a missing home, yet accepted";
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere"), std::string::npos);
    }
}

TEST(LoopbackAddress, TellsLocalFromReachableAddresses) {
    EXPECT_TRUE(isLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(isLoopbackAddress("127.10.0.3"));
    EXPECT_TRUE(isLoopbackAddress("::1"));
    EXPECT_FALSE(isLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(isLoopbackAddress("192.168.1.5"));
    EXPECT_FALSE(isLoopbackAddress("::"));
}

}  // namespace
}  // namespace zalvo::server
