// Who may read what the server and its plugins write: settings that hold a password hash are
// the owner's alone, the logs are not world-readable, and a mode the owner chose is kept.
#include <sys/stat.h>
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

fs::perms mode(const std::string& path) {
    return fs::status(path).permissions();
}

TEST(FileModes, SettingsWithAPasswordHashAndTheLogsAreNotWorldReadable) {
    TempHome home;
    std::string layHome = "bash '" ZALVO_SOURCE_DIR "/scripts/lay-home.sh' '" + buildDir() + "' '" +
                          home.path() + "' 0 2>'" + home.file("lay-home.txt") + "'";
    int status = std::system(layHome.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << home.read("lay-home.txt");
    const std::string tovrek = home.file("plugins/Tovrek/Tovrek.xml");
    if (!platform::fileExists(tovrek)) {
        GTEST_SKIP() << "the shared-folders plugin is not built";
    }
    EXPECT_NE(home.read("plugins/Tovrek/Tovrek.xml").find("<Pass>$"), std::string::npos)
        << "the example holds a password hash";
    EXPECT_EQ(mode(tovrek), fs::perms(0600)) << "laid out for the owner alone";

    // The owner lets the group read it; the plugin's save at shut-down (a new file renamed
    // over the old one) keeps that.
    fs::permissions(tovrek, fs::perms(0640));
    struct stat st {};
    ASSERT_EQ(::stat(tovrek.c_str(), &st), 0);
    const ino_t before = st.st_ino;
    {
        ZalvoProcess zalvo(home.path());
        ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
        EXPECT_EQ(zalvo.stop(), 0) << zalvo.errors();
    }
    ASSERT_EQ(::stat(tovrek.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before) << "the plugin wrote its settings anew";
    EXPECT_EQ(mode(tovrek), fs::perms(0640));
    for (const char* log : {"Event.log", "PageViews.log", "AccessLog.csv"}) {
        EXPECT_EQ(mode(home.file(std::string("logs/") + log)), fs::perms(0640)) << log;
    }
}

}  // namespace
}  // namespace zalvo::e2e
