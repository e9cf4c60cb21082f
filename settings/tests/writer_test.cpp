// Writing the tree as text and as a file, reading files, and reading back what was written.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "brisel/node_reader.h"
#include "helpers.h"
#include "platform/files.h"

using brisel_test::errorOf;
using brisel_test::lines;
using brisel_test::shape;

namespace {

struct WriteCase {
    const char* what;
    std::function<void(brisel::INodeReader&)> build;
    std::string text;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.what;
}

class Write : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Write, IsByteExact) {
    auto reader = brisel::newNodeReader();
    reader->startNew();
    GetParam().build(*reader);
    EXPECT_EQ(brisel_test::visible(reader->makeXML()), brisel_test::visible(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Write,
    ::testing::Values(
        WriteCase{"root only", [](auto&) {}, "<Root>\r\n</Root>"},
        WriteCase{"empty value", [](auto& r) { r.saveSetting("A", ""); },
                  lines({"<Root>", "\t<A></A>", "</Root>"})},
        WriteCase{"encoded value", [](auto& r) { r.saveSetting("v", "a<b & c>d &amp;"); },
                  lines({"<Root>", "\t<v>a&ltb &amp c&gtd &ampamp;</v>", "</Root>"})},
        WriteCase{"names as stored", [](auto& r) { r.saveSetting("a&b \"q\"", "'x'"); },
                  lines({"<Root>", "\t<a&b \"q\">'x'</a&b \"q\">", "</Root>"})},
        WriteCase{"sections and empty section",
                  [](auto& r) {
                      r.enterSection("Common");
                      r.saveSetting("Port", 80);
                      r.exitSection();
                      r.enterSection("Paths");
                  },
                  lines({"<Root>", "\t<Common>", "\t\t<Port>80</Port>", "\t</Common>", "\t<Paths>",
                         "\t</Paths>", "</Root>"})},
        WriteCase{"three levels",
                  [](auto& r) {
                      r.enterSection("A");
                      r.enterSection("B");
                      r.enterSection("C");
                      r.saveSetting("k", "\r\n\tv ");
                  },
                  lines({"<Root>", "\t<A>", "\t\t<B>", "\t\t\t<C>", "\t\t\t\t<k>\r\n\tv </k>",
                         "\t\t\t</C>", "\t\t</B>", "\t</A>", "</Root>"})},
        WriteCase{"root named empty", [](auto& r) { r.startNew(""); }, "<>\r\n</>"}),
    [](const auto& p) { return brisel_test::caseName(p.param.what); });

TEST(RoundTrip, WriteReadWriteGivesTheSameBytes) {
    const std::string texts[] = {
        lines({"<Root>", "\t<Common>", "\t\t<Port>80</Port>", "\t</Common>", "\t<Paths>",
               "\t</Paths>", "\t<S>", "\t\t<Empty>", "\t\t</Empty>", "\t</S>", "</Root>"}),
        "<R><v>&amplt &lt;&gt &amp\r\n\t </v><v>repeat</v><V>case</V></R>",
    };
    for (const auto& text : texts) {
        auto reader = brisel::newNodeReader();
        ASSERT_TRUE(reader->loadXML(text).toBool());
        std::string first = reader->makeXML();
        auto again = brisel::newNodeReader();
        ASSERT_TRUE(again->loadXML(first).toBool());
        EXPECT_EQ(again->makeXML(), first);
        EXPECT_EQ(shape(*again), shape(*reader));
    }
    // A value that looks like an entity comes back exactly.
    auto reader = brisel::newNodeReader();
    reader->startNew();
    reader->saveSetting("v", "&lt");
    auto back = brisel::newNodeReader();
    back->loadXML(reader->makeXML());
    EXPECT_EQ(back->getSetting("v").toText(), "&lt");
}

class Files : public brisel_test::TempDir {};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(Files, ParseFileCreatesAMissingFile) {
    auto reader = brisel::newNodeReader();
    std::string file = path("new.xml");
    EXPECT_TRUE(reader->parseFile(file));
    EXPECT_EQ(platform::readFile(file), "<Root>\r\n</Root>");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(shape(*reader), "Root()");
}

TEST_F(Files, ParseFileReadsBytesAndIgnoresTheParseOutcome) {
    std::string file = path("a.xml");
    // Bytes are read unchanged: a byte-order mark is skipped as text before the root.
    platform::writeFileAtomic(file, "\xef\xbb\xbf<R><k>\xc3\xa9\xff</k><b>1</c></R>");
    auto reader = brisel::newNodeReader();
    EXPECT_TRUE(reader->parseFile(file));
    EXPECT_EQ(shape(*reader), "R(k=\xc3\xa9\xff)");
}

TEST_F(Files, ParseFileFailsWhenTheFileCannotBeMadeOrRead) {
    auto reader = brisel::newNodeReader();
    reader->loadXML("<Old><k>1</k></Old>");
    // A missing folder: the new empty tree stays, nothing is written.
    EXPECT_FALSE(reader->parseFile(path("missing/a.xml")));
    EXPECT_EQ(shape(*reader), "Root()");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // A folder in place of the file.
    std::filesystem::create_directory(dir / "folder.xml");
    reader->loadXML("<Old><k>1</k></Old>");
    EXPECT_FALSE(reader->parseFile(path("folder.xml")));
}

TEST_F(Files, SaveFileWritesAndKeepsMode) {
    auto reader = brisel::newNodeReader();
    reader->loadXML("<R><k>v</k></R>");
    std::string file = path("s.xml");
    reader->saveFile(file);
    EXPECT_EQ(platform::readFile(file), lines({"<R>", "\t<k>v</k>", "</R>"}));
    EXPECT_EQ(modeOf(file), 0600u);
    ::chmod(file.c_str(), 0644);
    reader->saveSetting("k", "w");
    reader->saveFile(file);
    EXPECT_EQ(platform::readFile(file), lines({"<R>", "\t<k>w</k>", "</R>"}));
    EXPECT_EQ(modeOf(file), 0644u);
}

TEST_F(Files, SaveFileWithAnEmptyRootNameWritesANewRoot) {
    auto reader = brisel::newNodeReader();
    reader->startNew("");
    reader->saveSetting("lost", "1");
    reader->saveFile(path("e.xml"));
    EXPECT_EQ(platform::readFile(path("e.xml")), "<Root>\r\n</Root>");
    EXPECT_EQ(shape(*reader), "Root()");
}

TEST_F(Files, SaveFileErrors) {
    auto reader = brisel::newNodeReader();
    reader->startNew();
    EXPECT_EQ(errorOf([&] { reader->saveFile(path("missing/a.xml")); }), 76);
    std::filesystem::create_directory(dir / "folder.xml");
    EXPECT_NE(errorOf([&] { reader->saveFile(path("folder.xml")); }), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.xml"));
}

TEST_F(Files, SaveFileTakesNamesUpToTheLongestAFolderHolds) {
    auto reader = brisel::newNodeReader();
    reader->loadXML("<R><k>v</k></R>");
    for (size_t length : {240u, 245u, 250u, 255u}) {
        std::string name = std::string(length - 4, 'n') + ".xml";
        EXPECT_EQ(errorOf([&] { reader->saveFile(path(name)); }), 0) << length;
        EXPECT_EQ(platform::readFile(path(name)), lines({"<R>", "\t<k>v</k>", "</R>"})) << length;
        // Saved again over itself, through the same shortened temporary name.
        EXPECT_EQ(errorOf([&] { reader->saveFile(path(name)); }), 0) << length;
    }
    EXPECT_EQ(errorOf([&] { reader->saveFile(path(std::string(256, 'n'))); }), 75);
    // The four files and nothing else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              4);
}

TEST_F(Files, FailedSaveLeavesTheOldFileIntact) {
    std::string file = path("keep.xml");
    auto reader = brisel::newNodeReader();
    reader->loadXML("<R><k>old</k></R>");
    reader->saveFile(file);
    const std::string old = platform::readFile(file);
    // A file-size limit makes the write itself fail, for any user (root included).
    reader->saveSetting("k", std::string(64 * 1024, 'x'));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    int error = errorOf([&] { reader->saveFile(file); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(error, 0);
    EXPECT_EQ(platform::readFile(file), old);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
