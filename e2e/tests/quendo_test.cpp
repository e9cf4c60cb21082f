// Quendo in a home laid out as the demo is: the pages it generates there, and the package
// listing the real server answers with the Template.htm Quendo writes.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/zalvo_process.h"
#include "platform/files.h"

namespace zalvo::e2e {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its exit status, or -1 when it did not exit.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first package under `folder`, relative to it with "/" separators; "" when none.
std::string findPackage(const fs::path& folder) {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        if (entry.is_regular_file() && entry.path().extension() == ".plix") {
            return fs::relative(entry.path(), folder).generic_string();
        }
    }
    return "";
}

TEST(Quendo, ASaveReachesThePagesAndThePackageListing) {
    TempHome home;
    ASSERT_EQ(run("bash '" ZALVO_SOURCE_DIR "/scripts/lay-home.sh' '" + buildDir() + "' '" +
                  home.path() + "' 0 2>'" + home.file("lay-home.txt") + "'"),
              0)
        << home.read("lay-home.txt");
    ASSERT_NE(home.read("designer/Template.htm").find("bgcolor=\"#0000C0\""), std::string::npos)
        << "the pages are generated when the home is laid out";

    // What a Save in the window writes, kept by hand: the page background red 0, green FF,
    // blue 0A, then the pages generated again as Save does.
    home.write("designer/PageStyles.xml", "<Root><backcolour>720640</backcolour></Root>");
    ASSERT_EQ(
        run("'" + home.file("designer/Quendo") + "' --apply 2>'" + home.file("quendo.txt") + "'"),
        0)
        << home.read("quendo.txt");
    for (const char* page :
         {"Template.htm", "Console.htm", "Upload.htm", "Form.htm", "Confirm.htm"}) {
        EXPECT_NE(home.read(std::string("designer/") + page).find("#00FF0A"), std::string::npos)
            << page;
    }
    EXPECT_NE(home.read("designer/PageStyles.xml").find("<VisitedLink>"), std::string::npos);

    ZalvoProcess zalvo(home.path());
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
    if (!platform::fileExists(home.file("plugins/PLIX/PLIX.so"))) {
        GTEST_SKIP() << "the package plugin is not built: the listing is not checked";
    }
    const std::string package = findPackage(home.file("sites/main"));
    if (package.empty()) {
        GTEST_SKIP() << "the demo site holds no package: the listing is not checked";
    }
    EXPECT_EQ(fs::read_symlink(home.file("plugins/PLIX/Template.htm")),
              fs::path("../../designer/Template.htm"));
    HttpResult listing = httpGet(zalvo.url("Main") + package + "/");
    EXPECT_EQ(listing.status, 200) << listing.error;
    EXPECT_NE(listing.body.find("bgcolor=\"#00FF0A\""), std::string::npos) << listing.body;
    EXPECT_NE(listing.body.find("Contents of "), std::string::npos) << listing.body;
    EXPECT_EQ(listing.body.find("$title1$"), std::string::npos) << listing.body;
    EXPECT_EQ(zalvo.stop(SIGTERM), 0) << zalvo.errors();
}

}  // namespace
}  // namespace zalvo::e2e
