// The brisel tool, run as a program: a session of commands on one file, checking the
// output, the exit status and the file's bytes after each step.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "helpers.h"
#include "platform/files.h"
#include "platform/testing.h"

using brisel_test::lines;

namespace {

using Outcome = platform::testing::ProgramRun;

// Runs bin/brisel with `args` in `folder`.
Outcome runTool(const std::string& folder, const std::vector<std::string>& args) {
    return platform::testing::runProgram(std::string(ZALVO_BUILD_DIR) + "/bin/brisel", folder,
                                         args);
}

constexpr const char* kAbsent = "(no file)";

struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;                  // exact standard output
    std::string errHas;               // a part of standard error ("" when it must be empty)
    std::optional<std::string> file;  // the bytes of f.xml afterwards; nullopt: unchanged
};

class Tool : public brisel_test::TempDir {
  protected:
    // Runs the steps in turn, checking each; returns what each run did.
    std::vector<Outcome> play(const std::vector<Step>& steps) {
        std::vector<Outcome> outcomes;
        std::string file = path("f.xml");
        auto bytes = [&] {
            return platform::fileExists(file) ? platform::readFile(file) : kAbsent;
        };
        std::string before = bytes();
        for (const auto& s : steps) {
            std::string command;
            for (const auto& a : s.args) {
                command += " " + a;
            }
            Outcome o = runTool(dir.string(), s.args);
            EXPECT_EQ(o.status, s.status) << command << "\n" << o.err;
            EXPECT_EQ(o.out, s.out) << command;
            if (s.errHas.empty()) {
                EXPECT_EQ(o.err, "") << command;
            } else {
                EXPECT_NE(o.err.find(s.errHas), std::string::npos) << command << "\n" << o.err;
            }
            std::string now = bytes();
            EXPECT_EQ(brisel_test::visible(now), brisel_test::visible(s.file.value_or(before)))
                << command;
            before = now;
            outcomes.push_back(std::move(o));
        }
        return outcomes;
    }
};

TEST_F(Tool, ASessionOfCommands) {
    const std::string one =
        lines({"<Root>", "\t<Common>", "\t\t<Port>8000</Port>", "\t</Common>", "</Root>"});
    const std::string two =
        lines({"<Root>", "\t<Common>", "\t\t<Port>8000</Port>", "\t</Common>", "\t<Site>",
               "\t\t<Note>a &lt b &amp c &gt d</Note>", "\t</Site>", "</Root>"});
    const std::string three =
        lines({"<Root>", "\t<Common>", "\t</Common>", "\t<Site>",
               "\t\t<Note>a &lt b &amp c &gt d</Note>", "\t</Site>", "</Root>"});
    play({
        {{"get", "f.xml", "Port"}, 1, "", "no such file \"f.xml\"", kAbsent},
        {{"dump", "f.xml"}, 1, "", "no such file \"f.xml\"", kAbsent},
        {{"set", "f.xml", "Port", "8000"}, 0, "", "", one},
        {{"set", "f.xml", "Note", "a < b & c > d", "--section", "Site"}, 0, "", "", two},
        {{"get", "f.xml", "Note", "--section=site"}, 0, "a < b & c > d\n", "", {}},
        {{"get", "f.xml", "port"}, 0, "8000\n", "", {}},
        {{"get", "f.xml", "Host"},
         1,
         "",
         "Setting Host not found in current section (section \"Common\" of \"f.xml\")",
         {}},
        {{"get", "f.xml", "Host", "--section", "Nowhere", "--default", "x y"}, 0, "x y\n", "", {}},
        {{"sections", "f.xml"}, 0, "Site\n", "", {}},
        {{"sections", "f.xml", "--include-common"}, 0, "Common\nSite\n", "", {}},
        {{"dump", "f.xml"},
         0,
         "Root\n  Common\n    Port = \"8000\"\n  Site\n    Note = \"a < b & c > d\"\n",
         "",
         {}},
        {{"check", "f.xml"}, 0, "\"f.xml\" parses completely\n", "", {}},
        {{"delete", "f.xml", "Port"}, 0, "", "", three},
        {{"delete", "f.xml", "Port"}, 1, "", "no setting \"Port\" in section \"Common\"", {}},
        {{"delete", "f.xml", "Port", "--section", "None"}, 1, "", "no section \"None\"", {}},
        {{"dump", "f.xml"},
         0,
         "Root\n  Common = \"\\r\\n\\t\"\n  Site\n    Note = \"a < b & c > d\"\n",
         "",
         {}},
        {{"delete-section", "f.xml", "site"},
         0,
         "",
         "",
         lines({"<Root>", "\t<Common>", "\t</Common>", "</Root>"})},
        {{"delete-section", "f.xml", "Site"}, 1, "", "no section \"Site\" in \"f.xml\"", {}},
        {{"set", "f.xml", "--", "--odd", "-1"},
         0,
         "",
         "",
         lines({"<Root>", "\t<Common>", "\t\t<--odd>-1</--odd>", "\t</Common>", "</Root>"})},
    });
}

TEST_F(Tool, KeysUnderTheRootAndNumberedSections) {
    auto file = [](std::initializer_list<std::string> middle) {
        std::vector<std::string> all{"<Zalvo>"};
        all.insert(all.end(), middle);
        all.push_back("</Zalvo>");
        std::string out;
        for (size_t i = 0; i < all.size(); ++i) {
            out += (i == 0 ? "" : "\r\n") + all[i];
        }
        return out;
    };
    const std::string start =
        file({"\t<LogFolder>logs</LogFolder>", "\t<Site>", "\t\t<Name>Main</Name>", "\t</Site>",
              "\t<Plugin>", "\t</Plugin>", "\t<Site>", "\t\t<Name>Second</Name>", "\t</Site>"});
    platform::writeFileAtomic(path("f.xml"), start);
    play({
        {{"get", "f.xml", "LogFolder", "--section", "/"}, 0, "logs\n", "", {}},
        {{"get", "f.xml", "logfolder", "--root"}, 0, "logs\n", "", {}},
        {{"get", "f.xml", "LogFolder"},
         1,
         "",
         "(section \"Common\" of \"f.xml\"); \"LogFolder\" is directly under the root: --root",
         {}},
        {{"get", "f.xml", "Name", "--section", "Site"}, 0, "Main\n", "", {}},
        {{"get", "f.xml", "Name", "--section", "site[1]"}, 0, "Main\n", "", {}},
        {{"get", "f.xml", "Name", "--section", "Site[0]"}, 0, "Main\n", "", {}},
        {{"get", "f.xml", "Name", "--section", "Site[2]"}, 0, "Second\n", "", {}},
        {{"get", "f.xml", "Name", "--section", "Site[3]"},
         1,
         "",
         "not found in current section (section \"Site[3]\" of \"f.xml\")",
         {}},
        {{"get", "f.xml", "Name", "--section", "Site[3]", "--default", "none"},
         0,
         "none\n",
         "",
         {}},
        {{"set", "f.xml", "Port", "8001", "--section", "Site[2]"},
         0,
         "",
         "",
         file({"\t<LogFolder>logs</LogFolder>", "\t<Site>", "\t\t<Name>Main</Name>", "\t</Site>",
               "\t<Plugin>", "\t</Plugin>", "\t<Site>", "\t\t<Name>Second</Name>",
               "\t\t<Port>8001</Port>", "\t</Site>"})},
        {{"set", "f.xml", "Name", "Fourth", "--section", "Site[4]"},
         1,
         "",
         "no section \"Site[4]\" in \"f.xml\": it has 2 sections \"Site\"; Site[3] adds one",
         {}},
        {{"set", "f.xml", "Name", "Third", "--section", "Site[3]"},
         0,
         "",
         "",
         file({"\t<LogFolder>logs</LogFolder>", "\t<Site>", "\t\t<Name>Main</Name>", "\t</Site>",
               "\t<Plugin>", "\t</Plugin>", "\t<Site>", "\t\t<Name>Second</Name>",
               "\t\t<Port>8001</Port>", "\t</Site>", "\t<Site>", "\t\t<Name>Third</Name>",
               "\t</Site>"})},
        {{"set", "f.xml", "LogFolder", "other", "--root"},
         0,
         "",
         "",
         file({"\t<LogFolder>other</LogFolder>", "\t<Site>", "\t\t<Name>Main</Name>", "\t</Site>",
               "\t<Plugin>", "\t</Plugin>", "\t<Site>", "\t\t<Name>Second</Name>",
               "\t\t<Port>8001</Port>", "\t</Site>", "\t<Site>", "\t\t<Name>Third</Name>",
               "\t</Site>"})},
        {{"delete", "f.xml", "Port", "--section", "Site[3]"},
         1,
         "",
         "no setting \"Port\" in section \"Site[3]\" of \"f.xml\"",
         {}},
        {{"delete", "f.xml", "Port", "--section", "Site[4]"}, 1, "", "no section \"Site[4]\"", {}},
        {{"delete-section", "f.xml", "Site[4]"}, 1, "", "no section \"Site[4]\"", {}},
        {{"delete-section", "f.xml", "Site[2]"},
         0,
         "",
         "",
         file({"\t<LogFolder>other</LogFolder>", "\t<Site>", "\t\t<Name>Main</Name>", "\t</Site>",
               "\t<Plugin>", "\t</Plugin>", "\t<Site>", "\t\t<Name>Third</Name>", "\t</Site>"})},
        {{"delete", "f.xml", "LogFolder", "--section", "/"},
         0,
         "",
         "",
         file({"\t<Site>", "\t\t<Name>Main</Name>", "\t</Site>", "\t<Plugin>", "\t</Plugin>",
               "\t<Site>", "\t\t<Name>Third</Name>", "\t</Site>"})},
    });
}

TEST_F(Tool, BadArgumentsExitWith2AndChangeNothing) {
    platform::writeFileAtomic(path("f.xml"), "<R>\r\n</R>");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frob", "f.xml"},
        {"get", "f.xml"},
        {"get", "f.xml", "k", "extra"},
        {"get", "f.xml", "k", "--section"},
        {"get", "f.xml", "k", "--include-common"},
        {"sections", "f.xml", "--include-common=yes"},
        {"set", "f.xml", "k", "v", "--section", "S", "--section", "T"},
        {"set", "f.xml", "<k>", "v"},
        {"set", "f.xml", "/k", "v"},
        {"set", "f.xml", "", "v"},
        {"set", "f.xml", "k", "v", "--section", "a>b"},
        {"get", "f.xml", "k", "--section", "S[x]"},
        {"get", "f.xml", "k", "--section", "S[]"},
        {"get", "f.xml", "k", "--section", "S[-1]"},
        {"set", "f.xml", "k", "v", "--section", "S[32768]"},
        {"set", "f.xml", "k", "v", "--section", "[2]"},
        {"get", "f.xml", "k", "--root", "--section", "S"},
        {"get", "f.xml", "k", "--root=yes"},
        {"delete-section", "f.xml", "/"},
        {"delete-section", "f.xml", "S[y]"},
        {"--version", "extra"},
    };
    std::vector<Step> steps;
    for (const auto& args : cases) {
        steps.push_back({args, 2, "", "brisel: ", {}});
    }
    // Each says what is wrong on one line that points to the help.
    for (const Outcome& o : play(steps)) {
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_NE(o.err.find(" --help shows the usage)\n"), std::string::npos) << o.err;
    }
}

TEST_F(Tool, HelpOnEveryCommand) {
    for (std::string command :
         {"get", "set", "delete", "delete-section", "sections", "dump", "check"}) {
        Outcome o = runTool(dir.string(), {command, "--help"});
        EXPECT_EQ(o.status, 0) << command;
        EXPECT_EQ(o.out.rfind("Usage: brisel " + command + " FILE", 0), 0u) << o.out;
    }
    Outcome o = runTool(dir.string(), {"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("brisel delete-section FILE SECTION"), std::string::npos);
    EXPECT_NE(o.out.find("NAME[N] is the Nth section NAME"), std::string::npos);
    Outcome version = runTool(dir.string(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "brisel " BRISEL_VERSION "\n");
}

TEST_F(Tool, AFileThatDoesNotParseIsReadButNeverChanged) {
    const std::string bad = "<R>\r\n\t<a>1</a>\r\n\t<b>2</c>\r\n</R>";
    platform::writeFileAtomic(path("f.xml"), bad);
    std::filesystem::create_directory(dir / "folder.xml");
    play({
        {{"check", "f.xml"}, 1, "", "\"f.xml\" line 3: Unclosed tag b in file", bad},
        {{"set", "f.xml", "a", "2", "--section", "x"}, 1, "", "left unchanged", {}},
        {{"delete", "f.xml", "a"}, 1, "", "left unchanged", {}},
        // What was read before the fault is shown, and the command fails with the fault.
        {{"get", "f.xml", "a", "--section", ""}, 1, "", "brisel: \"f.xml\" line 3", {}},
        {{"get", "f.xml", "a", "--root"}, 1, "1\n", "brisel: \"f.xml\" line 3: Unclosed tag b", {}},
        {{"dump", "f.xml"}, 1, "R\n  a = \"1\"\n", "brisel: \"f.xml\" line 3: Unclosed tag b", {}},
        {{"sections", "f.xml", "--include-common"}, 1, "", "\"f.xml\" line 3", {}},
        {{"check", "folder.xml"}, 1, "", "\"folder.xml\" is a folder", {}},
        {{"set", "folder.xml", "a", "1"}, 1, "", "\"folder.xml\" is a folder", {}},
        {{"set", "missing/f.xml", "a", "1"},
         1,
         "",
         "cannot write \"missing/f.xml\": Path not found",
         {}},
    });
}

}  // namespace
