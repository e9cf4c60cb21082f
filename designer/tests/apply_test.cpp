// The built designer/Quendo run from the command line on a copy of its folder.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/testing.h"

namespace {

const char* kSources[] = {"Template.src", "Console.src", "Upload.src", "Form.src", "Confirm.src"};
const char* kPages[] = {"Template.htm", "Console.htm", "Upload.htm", "Form.htm", "Confirm.htm"};

class QuendoApply : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kSources) {
            copyFromBuild(name);
        }
        copyFromBuild("PageStyles.xml");
    }
    void copyFromBuild(const char* name) const {
        folder.write(name, platform::readFile(std::string(QUENDO_DIR "/") + name));
    }
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }

    // Runs Quendo with `arguments`; its exit status, with standard output and error kept.
    int run(const std::string& arguments) {
        const std::string command = "'" QUENDO_DIR "/Quendo' " + arguments + " >'" +
                                    path("out.txt") + "' 2>'" + path("err.txt") + "'";
        const int status = std::system(command.c_str());
        out = platform::readFile(path("out.txt"));
        err = platform::readFile(path("err.txt"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string applyArguments() const {
        return "--folder '" + folder.path().string() + "' --apply";
    }

    platform::testing::ScratchFolder folder{"quendo-apply"};
    std::string out, err;
};

TEST_F(QuendoApply, WritesEveryPageAndThePageStylesAsSaveDoes) {
    const std::string before = platform::readFile(path("PageStyles.xml"));
    EXPECT_EQ(run(applyArguments()), 0) << err;
    EXPECT_EQ(err, "");
    for (const char* page : kPages) {
        EXPECT_NE(platform::readFile(path(page)).find("#0000C0"), std::string::npos) << page;
    }
    EXPECT_EQ(platform::readFile(path("PageStyles.xml")), before);

    // A value kept by hand reaches the pages.
    folder.write("PageStyles.xml", "<Root><backcolour>255</backcolour></Root>");
    EXPECT_EQ(run(applyArguments()), 0) << err;
    EXPECT_NE(platform::readFile(path("Template.htm")).find("bgcolor=\"#FF0000\""),
              std::string::npos);
    EXPECT_NE(platform::readFile(path("PageStyles.xml")).find("<Title>"), std::string::npos);
}

TEST_F(QuendoApply, AFailingPageIsReportedAndTheRestWritten) {
    std::filesystem::remove(folder.path() / "Upload.src");
    EXPECT_EQ(run(applyArguments()), 1);
    EXPECT_EQ(err,
              "Quendo: Error 53: An error occured whilst applying the changes. File not found: " +
                  path("Upload.src") + "\n");
    EXPECT_FALSE(platform::fileExists(path("Upload.htm")));
    EXPECT_TRUE(platform::fileExists(path("Confirm.htm")));
}

TEST_F(QuendoApply, AFileThatDoesNotReadWholeIsLeftAlone) {
    struct Case {
        const char* file;
        const char* error;
    };
    for (const Case& c : {Case{"<Root><Title><colour>1</color></Title></Root>", "Error 1: "},
                          Case{"<Root><Title><fontsize>big</fontsize></Title></Root>",
                               "Error 13: Type mismatch"}}) {
        SCOPED_TRACE(c.file);
        folder.write("PageStyles.xml", c.file);
        EXPECT_EQ(run(applyArguments()), 1);
        EXPECT_EQ(err.rfind(std::string("Quendo: ") + c.error, 0), 0u) << err;
        EXPECT_EQ(platform::readFile(path("PageStyles.xml")), c.file);
        EXPECT_FALSE(platform::fileExists(path("Template.htm")));
    }
}

TEST_F(QuendoApply, AFolderWithoutPageSourcesIsOneLineAndNothingWritten) {
    const platform::testing::ScratchFolder empty{"quendo-empty"};
    EXPECT_EQ(run("--folder '" + empty.path().string() + "' --apply"), 1);
    EXPECT_EQ(err, "Quendo: " + empty.path().string() +
                       " holds no page sources (Template.src, Console.src, Upload.src, "
                       "Form.src, Confirm.src); --folder DIR names the folder that does\n");
    EXPECT_TRUE(std::filesystem::is_empty(empty.path())) << "no PageStyles.xml, no page";
}

TEST_F(QuendoApply, HelpAndWrongArguments) {
    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(out.find("Usage: Quendo [--folder DIR] [--apply]"), std::string::npos) << out;
    EXPECT_EQ(run("--frobnicate"), 2);
    EXPECT_EQ(err, "Quendo: Unknown option 'frobnicate'. (Quendo --help shows the usage)\n");
    EXPECT_EQ(run("--folder '" + path("missing") + "' --apply"), 1);
    EXPECT_NE(err.find("no folder"), std::string::npos) << err;
}

}  // namespace
