// The plix tool, run as a program in a scratch folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "platform/packages/package_reader.h"
#include "platform/testing.h"

namespace {

using Outcome = platform::testing::ProgramRun;

class PlixTool : public ::testing::Test {
  protected:
    // Runs bin/plix with `args` in the scratch folder.
    Outcome run(const std::vector<std::string>& args) const {
        return platform::testing::runProgram(std::string(ZALVO_BUILD_DIR) + "/bin/plix",
                                             folder.path().string(), args);
    }

    std::string file(const std::string& name) const {
        return platform::readFile((folder.path() / name).string());
    }

    platform::testing::ScratchFolder folder{"plix-tool"};
};

TEST_F(PlixTool, CreatesListsAndPrintsPackages) {
    const std::string binary("\0\x01\xFF\r\nend", 8);
    folder.write("index.htm", "<p>home</p>");
    folder.write("docs/data bin", binary);

    Outcome o =
        run({"create", "site.plix", "--title", "Site \xC3\xA9", "index.htm", "docs/data bin"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");

    o = run({"list", "site.plix"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Site \xC3\xA9\nindex.htm\ndocs/data bin\n");
    o = run({"cat", "site.plix", "docs/data bin"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, binary);

    // A package with no files keeps its title; one with no title lists an empty first line.
    ASSERT_EQ(run({"create", "empty.plix", "--title", "Nothing here"}).status, 0);
    EXPECT_EQ(run({"list", "empty.plix"}).out, "Nothing here\n");
    ASSERT_EQ(run({"create", "untitled.plix", "index.htm"}).status, 0);
    EXPECT_EQ(run({"list", "untitled.plix"}).out, "\nindex.htm\n");

    // Any zip reader sees the files (the reader library opens it like any other archive).
    auto reader = platform::packages::newPackageReader();
    int32_t count = 0;
    reader->OpenPackage((folder.path() / "site.plix").string(), count);
    reader->GetFileCount(count);
    EXPECT_EQ(count, 2);
}

TEST_F(PlixTool, BadInputFailsWithTheReadersMessageAndLeavesFilesAlone) {
    folder.write("a.txt", "A");
    folder.write("not-a-package.plix", "plain text");
    ASSERT_EQ(run({"create", "p.plix", "a.txt"}).status, 0);
    const std::string before = file("p.plix");

    struct Case {
        std::vector<std::string> args;
        std::string errHas;
    };
    const std::vector<Case> cases = {
        {{"list", "not-a-package.plix"}, "not-a-package.plix: not a zip archive"},
        {{"list", "missing.plix"}, "File not found"},
        {{"cat", "p.plix", "b.txt"}, "p.plix holds no file b.txt"},
        {{"cat", "p.plix", "A.TXT"}, "holds no file A.TXT"},
        // A source that cannot be read: the old package stays as it was.
        {{"create", "p.plix", "a.txt", "missing.txt"}, "File not found: missing.txt"},
        {{"create", "p.plix", "docs"}, "docs"},
        // A package that cannot be made says why, not that something was not found.
        {{"create", "/proc/x.plix", "a.txt"}, "/proc/x.plix: the file cannot be created there"},
        {{"create", "no-folder/x.plix", "a.txt"},
         "Path not found: no-folder/x.plix: its folder does not exist"},
    };
    std::filesystem::create_directory(folder.path() / "docs");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("plix: "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
    }
    EXPECT_EQ(file("p.plix"), before);
    // Nothing but the files made here lies in the folder: no temporary file was left.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "docs", "not-a-package.plix", "p.plix"}));
}

TEST_F(PlixTool, RefusesBadArgumentsWithUsage) {
    folder.write("a.txt", "A");
    std::filesystem::create_symlink("a.txt", folder.path() / "link.txt");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"unpack", "p.plix"},
        {"create"},
        {"create", "p.plix", "--title"},
        {"create", "p.plix", "--store", "a.txt"},
        {"create", "p.plix", "/etc/hostname"},
        {"create", "p.plix", "../a.txt"},
        {"create", "p.plix", "./a.txt"},
        {"create", "p.plix", "a.txt", "a.txt"},
        // The package would replace one of its files, by any name: it stays as it is.
        {"create", "a.txt", "a.txt"},
        {"create", "./a.txt", "a.txt"},
        {"create", "link.txt", "a.txt"},
        // An option where the package belongs names no file to make or read.
        {"create", "--help"},
        {"create", "--title", "a.txt", "p.plix", "a.txt"},
        {"list", "--help"},
        {"cat", "--title", "a.txt"},
        {"list"},
        {"list", "p.plix", "more"},
        {"cat", "p.plix"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        Outcome o = run(args);
        EXPECT_EQ(o.status, 2);
        // One line that says what is wrong and points to the help.
        EXPECT_TRUE(o.err.starts_with("plix: ")) << o.err;
        EXPECT_TRUE(o.err.ends_with(" (see plix --help)\n")) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.err.find("Invalid procedure call"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(run({"create", "p.plix", "a.txt", "a.txt"}).err,
              "plix: a.txt: the name is given twice (see plix --help)\n");
    EXPECT_EQ(run({"create", "link.txt", "a.txt"}).err,
              "plix: link.txt: the package would replace its own file a.txt (see plix --help)\n");
    EXPECT_EQ(file("a.txt"), "A");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "link.txt"}));

    Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("plix create OUT.plix [--title TEXT] FILE..."), std::string::npos);
    EXPECT_EQ(help.err, "");
    Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "plix " PLIX_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

}  // namespace
