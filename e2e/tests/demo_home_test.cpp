// The demo's homes: each set of ports has one of its own (scripts/demo-ports.sh, as
// scripts/run-demo.sh uses it), laid out by the build tree's bin/zalvo-home with pages that
// name the ports in use; and what zalvo-home says when it cannot make a home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/zalvo_process.h"
#include "platform/files.h"
#include "platform/testing.h"

namespace zalvo::e2e {
namespace {

using platform::testing::ProgramRun;
using platform::testing::runProgram;

// Runs `program` with the environment variables `env` ("NAME=VALUE") added.
ProgramRun runWith(const std::vector<std::string>& env, const std::string& program,
                   const std::vector<std::string>& args) {
    std::vector<std::string> all = env;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/env", buildDir(), all);
}

// What demo-ports.sh chooses for these ports ("" leaves a variable unset): the home, then
// the variables to run it again and the next set, each on a line.
ProgramRun demoPorts(const std::string& port, const std::string& kvxPort) {
    std::vector<std::string> env = {"-u", "ZALVO_DEMO_PORT", "-u", "KVX_PORT"};
    if (!port.empty()) {
        env.push_back("ZALVO_DEMO_PORT=" + port);
    }
    if (!kvxPort.empty()) {
        env.push_back("KVX_PORT=" + kvxPort);
    }
    return runWith(env, "/bin/bash",
                   {"-c", "source '" ZALVO_SOURCE_DIR "/scripts/demo-ports.sh' TREE && "
                          "printf '%s\\n' \"$home\" \"$again\" \"$next\""});
}

TEST(DemoHome, EachSetOfPortsHasAHomeOfItsOwn) {
    struct Case {
        std::string port, kvxPort;
        std::string out;
    };
    const Case cases[] = {
        {"", "", "TREE/demo-home\n\nZALVO_DEMO_PORT=8100 KVX_PORT=8180\n"},
        {"8000", "8080", "TREE/demo-home\n\nZALVO_DEMO_PORT=8100 KVX_PORT=8180\n"},
        {"8100", "8180",
         "TREE/demo-home-8100-8180\nZALVO_DEMO_PORT=8100 KVX_PORT=8180 \n"
         "ZALVO_DEMO_PORT=8200 KVX_PORT=8280\n"},
        {"8100", "",
         "TREE/demo-home-8100-8080\nZALVO_DEMO_PORT=8100 KVX_PORT=8080 \n"
         "ZALVO_DEMO_PORT=8200 KVX_PORT=8180\n"},
        {"", "8180",
         "TREE/demo-home-8000-8180\nZALVO_DEMO_PORT=8000 KVX_PORT=8180 \n"
         "ZALVO_DEMO_PORT=8100 KVX_PORT=8280\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port + " " + c.kvxPort);
        const ProgramRun run = demoPorts(c.port, c.kvxPort);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    for (const auto& [port, kvxPort] : std::vector<std::pair<std::string, std::string>>{
             {"0", ""}, {"65535", ""}, {"80x", ""}, {"", "70000"}, {"", "-1"}}) {
        const ProgramRun run = demoPorts(port, kvxPort);
        EXPECT_EQ(run.status, 1) << port << " " << kvxPort;
        EXPECT_NE(run.err.find("must be a port number"), std::string::npos) << run.err;
    }
}

TEST(DemoHome, TwoHomesOnOtherPortsEachNameTheirOwnPorts) {
    TempHome scratch;
    struct Home {
        std::string folder, port, kvxPort;
    };
    const Home homes[] = {{scratch.file("first"), "8000", "8080"},
                          {scratch.file("second"), "8100", "8180"}};
    // Both laid out at once, each with its own KVX_PORT; each one's errors go beside it.
    std::vector<std::string> args = {
        "-c",
        "tree=$1 program=$2; shift 2; pids=()\n"
        "while (( $# )); do\n"
        "    KVX_PORT=$2 \"$program\" \"$tree\" \"$1\" \"$3\" 2>\"$1.err\" &\n"
        "    pids+=($!); shift 3\n"
        "done\n"
        "status=0; for pid in \"${pids[@]}\"; do wait \"$pid\" || status=1; done\n"
        "exit $status",
        "bash", buildDir(), buildDir() + "/bin/zalvo-home"};
    for (const Home& h : homes) {
        args.insert(args.end(), {h.folder, h.kvxPort, h.port});
    }
    const ProgramRun run = runProgram("/bin/bash", buildDir(), args);
    ASSERT_EQ(run.status, 0) << platform::readFile(homes[0].folder + ".err")
                             << platform::readFile(homes[1].folder + ".err");
    for (const Home& h : homes) {
        SCOPED_TRACE(h.folder);
        const int port = std::stoi(h.port);
        const std::string config = platform::readFile(h.folder + "/Zalvo.xml");
        EXPECT_NE(config.find("<Port>" + h.port + "</Port>"), std::string::npos) << config;
        EXPECT_NE(config.find("<Port>" + std::to_string(port + 1) + "</Port>"), std::string::npos);
        const std::string index = platform::readFile(h.folder + "/sites/main/index.htm");
        EXPECT_NE(index.find("kvx fetch 127.0.0.1:" + h.kvxPort + " /notes.txt"), std::string::npos)
            << index;
        const std::string notes = platform::readFile(h.folder + "/sites/main/notes.txt");
        EXPECT_NE(notes.find("port " + h.port + ", root sites/main"), std::string::npos) << notes;
        EXPECT_NE(notes.find("port " + std::to_string(port + 1) + ", root sites/files"),
                  std::string::npos)
            << notes;
        for (const std::string& text : {index, notes}) {
            EXPECT_EQ(text.find('@'), std::string::npos) << "no placeholder is left";
        }
        // Settings of its own: the files the server and its plugins write.
        EXPECT_TRUE(platform::fileExists(h.folder + "/plugins/Morvit/Morvit.xml"));
        EXPECT_NE(platform::readFile(h.folder + "/plugins/Tovrek/Tovrek.xml")
                      .find("<Path>" + h.folder + "/shared</Path>"),
                  std::string::npos);
    }
}

TEST(DemoHome, ZalvoHomeNamesWhatKeepsItFromMakingAHome) {
    TempHome scratch;
    scratch.write("taken", "a file");
    const ProgramRun run = runProgram(buildDir() + "/bin/zalvo-home", scratch.path(),
                                      {buildDir(), scratch.file("taken/home")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zalvo-home: cannot lay out a home in " + scratch.file("taken/home") + ": " +
                           scratch.file("taken") + " is a file, not a folder\n");
}

}  // namespace
}  // namespace zalvo::e2e
