// Listings served by zalvo show only what a request can reach: links that lead outside the
// site are left out.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

TEST(Listings, LeaveOutLinksThatLeadWhereNothingIsServed) {
    namespace fs = std::filesystem;
    TempHome home;
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}));
    home.write("sites/main/small.txt", "hello\n");
    home.write("outside.txt", "beside the root");
    home.makeFolder("outside-folder");
    home.write("sites/main/list/kept.txt", "kept");
    fs::path list = home.file("sites/main/list");
    fs::create_symlink(home.file("outside.txt"), list / "to-outside-file");
    fs::create_symlink(home.file("outside-folder"), list / "to-outside-folder");
    fs::create_symlink("/etc/passwd", list / "to-passwd");
    fs::create_symlink("kept.txt", list / "to-kept");
    fs::create_symlink("../small.txt", list / "to-small");
    ZalvoProcess zalvo(home.path());
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
    HttpClient client;
    std::string base = zalvo.url("Main") + "list/";
    std::string page = client.get(base).body;
    for (const char* name : {"to-outside-file", "to-outside-folder", "to-passwd"}) {
        EXPECT_EQ(page.find(name), std::string::npos) << name << " is listed:\n" << page;
        EXPECT_EQ(client.get(base + name).status, 403) << name;
    }
    for (const char* name : {"kept.txt", "to-kept", "to-small"}) {
        EXPECT_NE(page.find("<a href=\"" + std::string(name) + "\">"), std::string::npos)
            << name << " is not listed:\n"
            << page;
        EXPECT_EQ(client.get(base + name).status, 200) << name;
    }
    EXPECT_EQ(zalvo.stop(), 0) << zalvo.errors();
}

}  // namespace
}  // namespace zalvo::e2e
