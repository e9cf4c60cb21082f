// The server's own folder pages: the listing page and its JSON, sorting and filtering, the
// error pages' policy, upload names and the receiving of files, and the zip stream.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/http_text.h"
#include "core/listing.h"
#include "core/own_pages.h"
#include "core/upload.h"
#include "core/zip_stream.h"
#include "platform/testing.h"

namespace zalvo::server {
namespace {

namespace fs = std::filesystem;

std::vector<ListingEntry> sampleEntries() {
    return {
        {"zeta.txt", false, 5, 300},
        {"a <b> & \"c\".htm", false, 1536, 86400},
        {"Sub Folder", true, 0, 100},
        {"alpha", true, 0, 200},
        {"Big.iso", false, 5368709120ull, 100},
    };
}

std::vector<std::string> names(const std::vector<ListingEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& e : entries) {
        result.push_back(e.name);
    }
    return result;
}

TEST(ListingPage, DecodedTitleBreadcrumbEscapedNamesAndHumanSizes) {
    ListingView view;
    view.resource = "\\docs\\x y\\";
    view.siteName = "Main";
    std::string page = listingPage(view, sampleEntries());
    EXPECT_NE(page.find("<title>Index of /docs/x y/</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
    // The breadcrumb: the site's start, then each folder up to the one shown.
    EXPECT_NE(page.find("<a href=\"../../\">Main</a><span class=\"sep\">/</span><a "
                        "href=\"../\">docs</a><span class=\"sep\">/</span><span>x y</span>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"a%20%3Cb%3E%20%26%20%22c%22.htm\">"), std::string::npos);
    EXPECT_NE(page.find("a &lt;b&gt; &amp; &quot;c&quot;.htm"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos) << "a name must not become markup";
    EXPECT_NE(page.find("title=\"5368709120 bytes\">5.0 GiB<"), std::string::npos);
    EXPECT_NE(page.find("title=\"1536 bytes\">1.5 KiB<"), std::string::npos);
    EXPECT_NE(page.find("<time datetime=\"1970-01-02T00:00:00Z\""), std::string::npos);
    EXPECT_NE(page.find("href=\"../\">"), std::string::npos) << "a parent link below the root";
    size_t sub = page.find("href=\"Sub%20Folder/\"");
    size_t alpha = page.find("href=\"alpha/\"");
    size_t a = page.find("href=\"a%20");
    size_t zeta = page.find("href=\"zeta.txt\"");
    ASSERT_NE(sub, std::string::npos);
    EXPECT_LT(alpha, sub) << "folders first, by name ignoring case";
    EXPECT_LT(sub, a);
    EXPECT_LT(a, zeta);

    ListingView root;
    root.siteName = "Main";
    std::string top = listingPage(root, {});
    EXPECT_EQ(top.find("Parent folder"), std::string::npos) << "no parent at the root";
    EXPECT_EQ(top.find("id=\"upload\""), std::string::npos) << "no upload form unless allowed";
    root.uploads = true;
    root.uploadLimit = 1024 * 1024;
    EXPECT_NE(listingPage(root, {}).find("action=\"/\""), std::string::npos);
}

TEST(ListingPage, SortLinksToggleTheColumnAndKeepTheFilter) {
    ListingView view;
    view.query = parseListingQuery("sort=size&filter=a+b", "");
    std::string page = listingPage(view, {});
    EXPECT_NE(page.find("href=\"?sort=size&amp;order=desc&amp;filter=a%20b\">Size"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("href=\"?sort=name&amp;order=asc&amp;filter=a%20b\">Name"),
              std::string::npos);
    EXPECT_NE(page.find("value=\"a b\""), std::string::npos) << "the filter box shows the filter";
}

TEST(ListingQueryTest, ReadsSortOrderFilterFormatAndZip) {
    struct Case {
        std::string query;
        std::string accept;
        ListingQuery::Sort sort;
        bool descending;
        std::string filter;
        bool json;
        bool zip;
    };
    using S = ListingQuery::Sort;
    const Case cases[] = {
        {"", "text/html,application/xhtml+xml,*/*;q=0.8", S::Name, false, "", false, false},
        {"", "application/json", S::Name, false, "", true, false},
        {"format=json", "text/html", S::Name, false, "", true, false},
        {"format=html", "application/json", S::Name, false, "", false, false},
        {"sort=date&order=desc", "", S::Date, true, "", false, false},
        {"sort=SIZE&order=asc", "", S::Size, false, "", false, false},
        {"sort=bogus&order=sideways", "", S::Name, false, "", false, false},
        {"filter=caf%C3%A9+bar", "", S::Name, false, "caf\xC3\xA9 bar", false, false},
        {"filter=%ff", "", S::Name, false, "", false, false},  // not UTF-8: ignored
        {"filter=100%", "", S::Name, false, "100%", false, false},
        {"zip", "", S::Name, false, "", false, true},
        {"a=1&zip=&b", "", S::Name, false, "", false, true},
        {"zipper=1", "", S::Name, false, "", false, false},
    };
    for (const auto& c : cases) {
        ListingQuery q = parseListingQuery(c.query, c.accept);
        EXPECT_EQ(q.sort, c.sort) << c.query;
        EXPECT_EQ(q.descending, c.descending) << c.query;
        EXPECT_EQ(q.filter, c.filter) << c.query;
        EXPECT_EQ(q.json, c.json) << c.query << " / " << c.accept;
        EXPECT_EQ(q.zip, c.zip) << c.query;
    }
}

TEST(ListingQueryTest, ArrangesFoldersFirstInTheOrderAsked) {
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {"alpha", "Sub Folder", "a <b> & \"c\".htm", "Big.iso", "zeta.txt"}},
        {"order=desc", {"Sub Folder", "alpha", "zeta.txt", "Big.iso", "a <b> & \"c\".htm"}},
        {"sort=size", {"alpha", "Sub Folder", "zeta.txt", "a <b> & \"c\".htm", "Big.iso"}},
        // Equal sizes (folders have none) stay in name order.
        {"sort=size&order=desc",
         {"alpha", "Sub Folder", "Big.iso", "a <b> & \"c\".htm", "zeta.txt"}},
        {"sort=date", {"Sub Folder", "alpha", "Big.iso", "zeta.txt", "a <b> & \"c\".htm"}},
        {"filter=A", {"alpha", "a <b> & \"c\".htm", "zeta.txt"}},
        {"filter=nothing", {}},
    };
    for (const auto& c : cases) {
        auto entries = sampleEntries();
        arrangeEntries(entries, parseListingQuery(c.query, ""));
        EXPECT_EQ(names(entries), c.expected) << c.query;
    }
}

TEST(ListingQueryTest, HumanSizes) {
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0 B"},        {1023, "1023 B"},      {1024, "1.0 KiB"},    {1536, "1.5 KiB"},
        {10240, "10 KiB"}, {1048575, "1024 KiB"}, {1048576, "1.0 MiB"}, {5368709120ull, "5.0 GiB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(humanSize(bytes), text) << bytes;
    }
}

TEST(ListingJson, SameEntriesAndOrderAsThePage) {
    ListingView view;
    view.resource = "\\docs\\";
    view.query = parseListingQuery("sort=size&order=desc", "");
    std::string json = listingJson(view, sampleEntries());
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    EXPECT_EQ(doc["path"].toString().toStdString(), "/docs/");
    QJsonArray list = doc["entries"].toArray();
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].toObject()["name"].toString().toStdString(), "alpha");
    EXPECT_EQ(list[0].toObject()["kind"].toString().toStdString(), "folder");
    EXPECT_TRUE(list[0].toObject()["size"].isNull());
    EXPECT_EQ(list[2].toObject()["name"].toString().toStdString(), "Big.iso");
    EXPECT_EQ(list[2].toObject()["kind"].toString().toStdString(), "file");
    EXPECT_EQ(list[2].toObject()["size"].toInteger(), 5368709120ll);
    EXPECT_EQ(list[3].toObject()["name"].toString().toStdString(), "a <b> & \"c\".htm");
    EXPECT_EQ(list[3].toObject()["modified"].toString().toStdString(), "1970-01-02T00:00:00Z");
}

// The text between `open` and `close` in `page`.
std::string between(const std::string& page, const std::string& open, const std::string& close) {
    size_t start = page.find(open);
    size_t end = page.find(close, start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    start += open.size();
    return page.substr(start, end - start);
}

std::string hashSource(const std::string& text) {
    return "'sha256-" +
           QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
               .toBase64()
               .toStdString() +
           "'";
}

TEST(ErrorPage, AdviceALinkToTheStartAndAPolicyThatAllowsItsOwnStyleOnly) {
    for (int status : {400, 401, 403, 404, 429, 503}) {
        std::string page = errorPage(status, "no <such> file");
        std::string title = std::to_string(status) + " " + reasonPhrase(status);
        EXPECT_NE(page.find("<h1>" + title + "</h1>"), std::string::npos) << page;
        EXPECT_NE(page.find("no &lt;such&gt; file"), std::string::npos);
        EXPECT_NE(page.find("<p class=\"note\">"), std::string::npos) << "a line on what to do";
        EXPECT_NE(page.find("href=\"/\""), std::string::npos) << status;
        // The browser runs the inline style and script only if the policy names their hashes.
        std::string style = between(page, "<style>", "</style>");
        std::string script = between(page, "<script>", "</script>");
        ASSERT_FALSE(style.empty());
        EXPECT_NE(ownPagePolicy().find("style-src " + hashSource(style)), std::string::npos);
        EXPECT_NE(ownPagePolicy().find("script-src " + hashSource(script)), std::string::npos);
    }
    EXPECT_NE(ownPagePolicy().find("default-src 'none'"), std::string::npos);
}

TEST(UploadNames, RefusesWhatCouldLeaveTheFolderOrHideInIt) {
    const std::pair<std::string, bool> cases[] = {
        {"report.pdf", true},
        {"caf\xC3\xA9 menu.txt", true},
        {".profile", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"..\\x", false},
        {"a..b", false},
        {std::string("a\0b", 3), false},
        {"line\nbreak", false},
        {"tab\there", false},
        {"del\x7F", false},
        {"c1\xC2\x85", false},
        {"bad\xFF", false},
        {std::string(256, 'x'), false},
        {std::string(255, 'x'), true},
        {"zalvo.XML", false},
        {"Tovrek.xml", false},
        {"PageStyles.xml", false},
        {std::string(kUploadTempPrefix) + "abc", false},
    };
    for (const auto& [name, ok] : cases) {
        std::string why;
        EXPECT_EQ(isUploadName(name, &why), ok) << name;
        EXPECT_EQ(why.empty(), ok) << name;
    }
}

class UploadFolder : public ::testing::Test {
  protected:
    std::unique_ptr<UploadReceiver> receiver(uint64_t maxBytes = 1 << 20, unsigned maxFiles = 10) {
        int fd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ++*counter_;
        return std::make_unique<UploadReceiver>(UniqueFd(fd), "\\in\\", maxBytes, maxFiles,
                                                counter_);
    }
    std::string read(const std::string& name) {
        std::ifstream in(fs::path(folder_.path()) / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> files() {
        std::vector<std::string> list;
        for (const auto& e : fs::directory_iterator(folder_.path())) {
            list.push_back(e.path().filename().string());
        }
        std::sort(list.begin(), list.end());
        return list;
    }
    platform::testing::ScratchFolder folder_{"zalvo-upload"};
    std::shared_ptr<std::atomic<unsigned>> counter_ = std::make_shared<std::atomic<unsigned>>(0);
};

TEST_F(UploadFolder, FilesTakeTheirNamesOnlyWhenWholeAndNeverReplaceUnasked) {
    std::ofstream(fs::path(folder_.path()) / "old.txt") << "old";
    auto upload = receiver();
    ASSERT_TRUE(upload->beginFile("new.txt"));
    ASSERT_TRUE(upload->fileData("hello ", 6));
    // While it arrives, only a temporary name is there, and no listing shows it.
    ASSERT_EQ(files().size(), 2u);
    EXPECT_TRUE(files()[0].starts_with(kUploadTempPrefix)) << files()[0];
    EXPECT_TRUE(readFolder(folder_.path()).size() == 1);
    ASSERT_TRUE(upload->fileData("world", 5));
    ASSERT_TRUE(upload->beginFile("old.txt"));
    ASSERT_TRUE(upload->fileData("replacement", 11));
    ASSERT_TRUE(upload->endFile());
    auto outcomes = upload->commit();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].saved);
    EXPECT_EQ(outcomes[0].size, 11u);
    EXPECT_FALSE(outcomes[1].saved) << "an existing file is not replaced unasked";
    upload.reset();
    EXPECT_EQ(files(), (std::vector<std::string>{"new.txt", "old.txt"})) << "no temporary left";
    EXPECT_EQ(read("new.txt"), "hello world");
    EXPECT_EQ(read("old.txt"), "old");
    EXPECT_EQ(counter_->load(), 0u);

    auto replacing = receiver();
    ASSERT_TRUE(replacing->beginFile("old.txt"));
    ASSERT_TRUE(replacing->fileData("new", 3));
    replacing->field("overwrite", "1");
    ASSERT_TRUE(replacing->endFile());
    EXPECT_TRUE(replacing->commit()[0].saved);
    EXPECT_EQ(read("old.txt"), "new");
}

TEST_F(UploadFolder, ARefusedOrUnfinishedUploadLeavesNothing) {
    {
        auto upload = receiver();
        ASSERT_TRUE(upload->beginFile("cut.txt"));
        ASSERT_TRUE(upload->fileData("part", 4));
        // The connection ends here: the receiver goes without a commit.
    }
    EXPECT_TRUE(files().empty());
    {
        auto upload = receiver(100);
        ASSERT_TRUE(upload->beginFile("big.bin"));
        EXPECT_TRUE(upload->countBody(100));
        EXPECT_FALSE(upload->countBody(1));
        EXPECT_EQ(upload->status(), 413);
        EXPECT_FALSE(upload->beginFile("next.bin"));
    }
    EXPECT_TRUE(files().empty());
    {
        auto upload = receiver(1 << 20, 1);
        ASSERT_TRUE(upload->beginFile("one"));
        EXPECT_FALSE(upload->beginFile("two"));
        EXPECT_EQ(upload->status(), 413);
    }
    {
        auto upload = receiver();
        EXPECT_FALSE(upload->beginFile("../escape"));
        EXPECT_EQ(upload->status(), 400);
    }
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(fs::exists(fs::path(folder_.path()).parent_path() / "escape"));
}

struct ZipEntryRead {
    std::string data;
    bool folder = false;
};

// Reads an archive back with the archive library's reader.
std::map<std::string, ZipEntryRead> unzip(const std::string& bytes) {
    std::map<std::string, ZipEntryRead> entries;
    // The reader gives names in the locale's character set.
    std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    EXPECT_EQ(archive_read_open_memory(reader, bytes.data(), bytes.size()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK ||
           status == ARCHIVE_WARN) {
        ZipEntryRead read;
        read.folder = archive_entry_filetype(entry) == AE_IFDIR;
        char buffer[8192];
        la_ssize_t n;
        while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
            read.data.append(buffer, static_cast<size_t>(n));
        }
        const char* name = archive_entry_pathname(entry);
        entries[name ? name : "(no name)"] = read;
    }
    archive_read_free(reader);
    std::setlocale(LC_CTYPE, before.c_str());
    return entries;
}

std::string readAll(ZipStream& stream, size_t piece, bool* failed) {
    std::string bytes;
    std::vector<char> buffer(piece);
    *failed = false;
    for (;;) {
        ssize_t n = stream.read(buffer.data(), buffer.size());
        if (n < 0) {
            *failed = true;
            break;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<size_t>(n));
    }
    return bytes;
}

TEST(ZipStreamTest, ArchivesWhatIsAllowedWithNamesAsStored) {
    platform::testing::ScratchFolder scratch("zalvo-zip");
    fs::path root = fs::path(scratch.path()) / "site";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "secret");
    std::string large(700 * 1024 + 3, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    std::ofstream(root / "large.bin", std::ios::binary) << large;
    std::ofstream(root / "sub" / "caf\xC3\xA9.txt") << "accent";
    std::ofstream(root / "sub" / "deeper" / "x.txt") << "deep";
    std::ofstream(root / "secret" / "key.txt") << "no";
    std::ofstream(root / (std::string(kUploadTempPrefix) + "1")) << "half";
    std::ofstream(fs::path(scratch.path()) / "outside.txt") << "outside";
    fs::create_symlink(fs::path(scratch.path()) / "outside.txt", root / "to-outside");
    fs::create_symlink("sub/deeper/x.txt", root / "to-x");
    fs::create_symlink(".", root / "sub" / "loop");

    ZipSource source;
    source.folderFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    source.folder = root.string();
    source.resource = "\\";
    std::string rootReal = fs::canonical(root).string();
    source.allowed = [&](const std::string& resource, const std::string& real, bool) {
        if (resource.starts_with("\\secret\\")) {
            return false;  // as if behind another login
        }
        return real.empty() || real.starts_with(rootReal + "/");
    };
    ZipStream stream(std::move(source));
    bool failed = false;
    std::string bytes = readAll(stream, 4096, &failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(stream.produced(), bytes.size());
    auto entries = unzip(bytes);
    std::vector<std::string> got;
    for (const auto& [name, entry] : entries) {
        got.push_back(name);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"empty/", "large.bin", "sub/", "sub/caf\xC3\xA9.txt",
                                             "sub/deeper/", "sub/deeper/x.txt", "to-x"}));
    EXPECT_EQ(entries["large.bin"].data, large);
    EXPECT_EQ(entries["sub/caf\xC3\xA9.txt"].data, "accent");
    EXPECT_EQ(entries["to-x"].data, "deep");
    EXPECT_TRUE(entries["empty/"].folder);
}

TEST(ZipStreamTest, StopsWithAnErrorPastTheEntryLimit) {
    platform::testing::ScratchFolder scratch("zalvo-zip");
    for (int i = 0; i < 5; ++i) {
        std::ofstream(fs::path(scratch.path()) / ("f" + std::to_string(i))) << i;
    }
    ZipSource source;
    source.folderFd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    source.folder = scratch.path();
    source.resource = "\\";
    source.maxEntries = 4;
    source.allowed = [](const std::string&, const std::string&, bool) { return true; };
    std::string why;
    source.failed = [&](const std::string& text) { why = text; };
    ZipStream stream(std::move(source));
    bool failed = false;
    readAll(stream, 65536, &failed);
    EXPECT_TRUE(failed);
    EXPECT_NE(why.find("more than 4 entries"), std::string::npos) << why;
}

}  // namespace
}  // namespace zalvo::server
