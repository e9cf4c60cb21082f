// The folder listing: the page and its JSON, sorting and filtering.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/listing.h"

namespace zalvo::server {
namespace {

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

}  // namespace
}  // namespace zalvo::server
