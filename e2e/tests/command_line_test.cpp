// The programs' command lines as people expect them: --version with the one version of the
// project, --help on standard output in sections, a wrong argument as one line that points to
// --help with status 2; zalvo's own display and runtime-folder handling; and zalvo-home, the
// home layout of the build tree's bin/, with the ports of each demo in its pages.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/zalvo_process.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace zalvo::e2e {
namespace {

namespace fs = std::filesystem;
using platform::testing::ProgramRun;
using platform::testing::runProgram;

// Sets or clears environment variables for the life of the object.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            const char* now = std::getenv(name.c_str());
            saved_.emplace_back(name, now ? std::optional<std::string>(now) : std::nullopt);
            apply(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            apply(name, value);
        }
    }

  private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(CommandLine, EveryProgramHasTheVersionAHelpAndOneLineForAWrongArgument) {
    struct Program {
        const char* name;
        std::string path;
        std::vector<const char*> sections;  // in --help, in this order
    };
    const Program programs[] = {
        {"zalvo",
         buildDir() + "/bin/zalvo",
         {"Options:", "Environment:", "Files:", "Signals:", "Exit status:"}},
        {"zalvo-home",
         buildDir() + "/bin/zalvo-home",
         {"Arguments:", "Options:", "Environment:", "Files:", "Exit status:"}},
        {"brisel", buildDir() + "/bin/brisel", {"Commands:", "Options:", "Files:", "Exit status:"}},
        {"Quendo",
         buildDir() + "/designer/Quendo",
         {"Options:", "Environment:", "Files:", "Exit status:"}},
    };
    TempHome folder;
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const ProgramRun version = runProgram(p.path, folder.path(), {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(p.name) + " " ZALVO_PROJECT_VERSION "\n");
        EXPECT_EQ(version.err, "");

        const ProgramRun help = runProgram(p.path, folder.path(), {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << help.out;
        size_t at = 0;
        for (const char* section : p.sections) {
            const size_t found = help.out.find(std::string("\n") + section + "\n", at);
            EXPECT_NE(found, std::string::npos) << section << " in\n" << help.out;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_NE(help.out.find("\n  2  wrong arguments\n"), std::string::npos) << help.out;

        const ProgramRun wrong = runProgram(p.path, folder.path(), {"--frobnicate"});
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(lineCount(wrong.err), 1u) << wrong.err;
        EXPECT_EQ(wrong.err.rfind(std::string(p.name) + ": ", 0), 0u) << wrong.err;
        EXPECT_NE(wrong.err.find("frobnicate"), std::string::npos) << wrong.err;
        EXPECT_NE(wrong.err.find(std::string("(") + p.name + " --help shows the usage)\n"),
                  std::string::npos)
            << wrong.err;
    }
}

TEST(CommandLine, ZalvoGuiWithoutADisplaySaysSoAndEnds) {
    TempHome home;
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "root")}));
    home.makeFolder("root");
    ScopedEnvironment noDisplay({{"DISPLAY", std::nullopt},
                                 {"WAYLAND_DISPLAY", std::nullopt},
                                 {"QT_QPA_PLATFORM", std::nullopt}});
    const ProgramRun run =
        runProgram(buildDir() + "/bin/zalvo", home.path(), {"--home", home.path(), "--gui"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "") << "nothing served";
    EXPECT_EQ(run.err,
              "zalvo: --gui: there is no display to show the control window on (DISPLAY and "
              "WAYLAND_DISPLAY are not set)\n");
}

TEST(CommandLine, ZalvoWithoutARuntimeFolderMakesAPrivateOneAndSaysNothingOfIt) {
    TempHome home;
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "root")}));
    home.makeFolder("root");
    home.makeFolder("tmp");
    ScopedEnvironment noRuntimeFolder(
        {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", home.file("tmp")}});
    ZalvoProcess zalvo(home.path());
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
    EXPECT_EQ(zalvo.stop(), 0);
    EXPECT_EQ(zalvo.errors().find("XDG_RUNTIME_DIR"), std::string::npos) << zalvo.errors();
    struct stat info {};
    const std::string folder = home.file("tmp/zalvo-runtime-" + std::to_string(::getuid()));
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace zalvo::e2e
