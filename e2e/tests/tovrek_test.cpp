// Tovrek in the real server: a site behind the login with a shared folder, its pages, a file
// of the folder served byte for byte, the hit counted, and only the password's hash kept.
#include <gtest/gtest.h>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

// Tovrek.xml as the settings library writes it.
std::string tovrekXml(const std::string& pass, const std::string& folderPath) {
    return "<Root>\r\n\t<Common>\r\n\t\t<VFCount>1</VFCount>\r\n\t\t<CompName>Den</CompName>"
           "\r\n\t\t<SiteNo>1</SiteNo>\r\n\t\t<Pass>" +
           pass +
           "</Pass>\r\n\t\t<User>me</User>\r\n\t</Common>\r\n\t<VF1>\r\n\t\t<Name>My Docs</Name>"
           "\r\n\t\t<Path>" +
           folderPath + "</Path>\r\n\t\t<Formatted>My Docs</Formatted>\r\n\t</VF1>\r\n</Root>";
}

// The text of a key in a settings file ("" when it has none).
std::string valueOf(const std::string& xml, const std::string& key) {
    const std::string open = "<" + key + ">";
    size_t start = xml.find(open);
    if (start == std::string::npos) {
        return "";
    }
    start += open.size();
    return xml.substr(start, xml.find("</" + key + ">", start) - start);
}

class TovrekServer : public ::testing::Test {
  protected:
    void SetUp() override {
        plugin = installPlugin(home, "Tovrek");
        home.write("sites/main/index.htm", "<p>main</p>");
        home.makeFolder("sites/files");
        home.write(
            "Zalvo.xml",
            zalvoXml({siteXml("Main", "sites/main"), siteXml("Files", "sites/files")}, {plugin}));
    }

    TempHome home;
    std::string plugin;
};

TEST_F(TovrekServer, ServesTheSharedFolderBehindTheLoginAndKeepsOnlyTheHash) {
    // A file of every byte value, longer than one piece of an answer.
    std::string bytes;
    for (int i = 0; i < 300000; ++i) {
        bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    home.write("shared/docs/report.bin", bytes);
    // A clear password, as an older file holds it.
    home.write("plugins/Tovrek/Tovrek.xml", tovrekXml("s3cret", home.file("shared/docs")));

    {
        ZalvoProcess zalvo(home.path());
        ASSERT_TRUE(zalvo.waitUntilServing(2)) << zalvo.errors();
        const std::string files = zalvo.url("Files");
        HttpClient client;
        HttpResult anonymous = client.get(files);
        EXPECT_EQ(anonymous.status, 401);
        EXPECT_NE(anonymous.header("www-authenticate").find("\"Files\""), std::string::npos)
            << anonymous.header("www-authenticate");
        EXPECT_EQ(client.get(files, {}, "GET", "me:wrong").status, 401);
        // The right password with a NUL and more after it: refused, not read up to the NUL.
        EXPECT_EQ(client.get(files, {"Authorization: Basic bWU6czNjcmV0AGp1bms="}).status, 401);

        HttpResult root = client.get(files, {}, "GET", "me:s3cret");
        EXPECT_EQ(root.status, 200);
        EXPECT_NE(root.body.find("Welcome.htm"), std::string::npos) << root.body;
        HttpResult welcome = client.get(files + "Welcome.htm", {}, "GET", "me:s3cret");
        EXPECT_EQ(welcome.status, 200);
        EXPECT_NE(welcome.body.find("<a href=\"My%20Docs/\">My Docs</a><br>\r\n"),
                  std::string::npos)
            << welcome.body;
        HttpResult top = client.get(files + "Top.htm", {}, "GET", "me:s3cret");
        EXPECT_NE(top.body.find("<h1>Den</h1>"), std::string::npos) << top.body;

        HttpResult file = client.get(files + "My%20Docs/report.bin", {}, "GET", "me:s3cret");
        EXPECT_EQ(file.status, 200);
        EXPECT_TRUE(file.body == bytes) << "served " << file.body.size() << " bytes";
        EXPECT_EQ(client.get(files + "Tovrek.xml", {}, "GET", "me:s3cret").status, 404);
        EXPECT_EQ(client.get(files + "tovrek.XML", {}, "GET", "me:s3cret").status, 404);

        // The other site is neither protected nor answered by Tovrek.
        HttpResult main = httpGet(zalvo.url("Main"));
        EXPECT_EQ(main.status, 200);
        EXPECT_EQ(main.body, "<p>main</p>");
        EXPECT_EQ(zalvo.stop(SIGTERM), 0) << zalvo.errors();
    }
    std::string events = home.read("logs/Event.log");
    EXPECT_EQ(countLines(events, "\tinformation\t127.0.0.1 accessed Tovrek for Files"), 1U)
        << events;
    EXPECT_EQ(countLines(events, "default password"), 0U) << events;

    std::string saved = home.read("plugins/Tovrek/Tovrek.xml");
    EXPECT_EQ(saved.find("s3cret"), std::string::npos) << saved;
    const std::string hash = valueOf(saved, "Pass");
    EXPECT_EQ(hash.rfind('$', 0), 0U) << saved;
    EXPECT_EQ(valueOf(saved, "Hits"), "1") << saved;
    EXPECT_NE(valueOf(saved, "LastHit"), "Never") << saved;

    // The next run protects the site with the stored hash, and the same login passes.
    {
        ZalvoProcess zalvo(home.path());
        ASSERT_TRUE(zalvo.waitUntilServing(2)) << zalvo.errors();
        HttpClient client;
        EXPECT_EQ(client.get(zalvo.url("Files") + "Welcome.htm", {}, "GET", "me:s3cret").status,
                  200);
        EXPECT_EQ(client.get(zalvo.url("Files") + "Welcome.htm", {}, "GET", "me:wrong").status,
                  401);
        EXPECT_EQ(zalvo.stop(SIGTERM), 0) << zalvo.errors();
    }
    EXPECT_EQ(valueOf(home.read("plugins/Tovrek/Tovrek.xml"), "Pass"), hash);
}

TEST_F(TovrekServer, WithoutSettingsTheDefaultLoginProtectsTheFirstSiteWithAWarning) {
    ZalvoProcess zalvo(home.path());
    ASSERT_TRUE(zalvo.waitUntilServing(2)) << zalvo.errors();
    HttpClient client;
    EXPECT_EQ(client.get(zalvo.url("Main")).status, 401);
    EXPECT_EQ(client.get(zalvo.url("Main"), {}, "GET", "User:tamberil").status, 200);
    EXPECT_EQ(httpGet(zalvo.url("Files")).status, 200) << "the other site stays open";
    EXPECT_EQ(zalvo.stop(SIGTERM), 0) << zalvo.errors();
    std::string events = home.read("logs/Event.log");
    EXPECT_EQ(countLines(events, "\terror\tSite \"Main\" is protected with the default password"),
              1U)
        << events;
    EXPECT_EQ(home.read("plugins/Tovrek/Tovrek.xml").find("tamberil"), std::string::npos);
}

}  // namespace
}  // namespace zalvo::e2e
