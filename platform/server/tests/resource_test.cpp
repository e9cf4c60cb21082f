#include "core/resource.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace zalvo::server {
namespace {

struct UrlCase {
    const char* path;
    const char* resource;  // nullptr: refused
};

TEST(ResourceFromUrlPath, DecodesOnceAndRefusesWhatCouldLeaveTheRoot) {
    const UrlCase cases[] = {
        {"/", "\\"},
        {"/index.htm", "\\index.htm"},
        {"/a/b/c.txt", "\\a\\b\\c.txt"},
        {"/sub/", "\\sub\\"},
        {"/a%20b.txt", "\\a b.txt"},
        {"/100%25.txt", "\\100%.txt"},     // a decoded "%" is literal
        {"/%252e%252e/x", "\\%2e%2e\\x"},  // decoded once only
        {"//a///b", "\\a\\b"},             // empty segments dropped
        {"/a\\b", "\\a\\b"},               // a raw backslash separates too
        {"/caf%C3%A9", "\\caf\xC3\xA9"},
        {"/...", "\\..."},
        {"http://example.com/x/y", "\\x\\y"},  // absolute form
        {"HTTPS://example.com", "\\"},
        {"/..", nullptr},
        {"/a/../b", nullptr},
        {"/a/./b", nullptr},
        {"/.", nullptr},
        {"/%2e%2e/x", nullptr},
        {"/%2E./x", nullptr},
        {"/a\\..\\b", nullptr},
        {"/a%2fb", nullptr},  // encoded separators
        {"/a%5Cb", nullptr},
        {"/a%00b", nullptr},           // NUL
        {"/%C0%AE%C0%AE/x", nullptr},  // overlong "."
        {"/%FF", nullptr},             // not UTF-8
        {"/%", nullptr},
        {"/%4", nullptr},
        {"/%zz", nullptr},
        {"", nullptr},
        {"a/b", nullptr},
        {"\\..\\x", nullptr},
        {"*", nullptr},
        {"http://example.com/../x", nullptr},
    };
    for (const auto& c : cases) {
        std::string why;
        auto resource = resourceFromUrlPath(c.path, &why);
        if (c.resource) {
            ASSERT_TRUE(resource) << c.path << ": " << why;
            EXPECT_EQ(*resource, c.resource) << c.path;
        } else {
            EXPECT_FALSE(resource) << c.path << " gave " << *resource;
            EXPECT_FALSE(why.empty()) << c.path;
        }
    }
}

TEST(CheckResource, TakesBothSeparatorsWithoutDecoding) {
    EXPECT_EQ(checkResource("\\a\\b.txt"), "\\a\\b.txt");
    EXPECT_EQ(checkResource("/a/b/"), "\\a\\b\\");
    EXPECT_EQ(checkResource("x%41"), "\\x%41");
    EXPECT_EQ(checkResource(""), "\\");
    EXPECT_FALSE(checkResource("\\a\\..\\b"));
    EXPECT_FALSE(checkResource(std::string("\\a\0b", 4)));
}

TEST(ResourceToUrlPath, EncodesEachSegment) {
    EXPECT_EQ(resourceToUrlPath("\\"), "/");
    EXPECT_EQ(resourceToUrlPath("\\a b\\c&d.htm"), "/a%20b/c%26d.htm");
    EXPECT_EQ(resourceToUrlPath("\\sub\\"), "/sub/");
    EXPECT_EQ(resourceToUrlPath("\\caf\xC3\xA9"), "/caf%C3%A9");
}

TEST(SiteMap, MapsTheRootAndVirtualFolders) {
    SiteMap map("/srv/root");
    map.addVirtualFolder("Docs", "/home/me/documents/");
    struct Case {
        const char* resource;
        const char* path;
    } cases[] = {
        {"\\", "/srv/root/"},
        {"\\index.htm", "/srv/root/index.htm"},
        {"\\sub\\a.txt", "/srv/root/sub/a.txt"},
        {"\\sub\\", "/srv/root/sub/"},
        {"\\Docs\\a.txt", "/home/me/documents/a.txt"},
        {"\\DOCS\\x\\y", "/home/me/documents/x/y"},  // the name matches ignoring case
        {"\\docs\\", "/home/me/documents/"},
        {"\\Docs", "/home/me/documents"},  // redirected to the folder by the pipeline
        {"\\Docsx\\a", "/srv/root/Docsx/a"},
        {"\\sub\\Docs\\a", "/srv/root/sub/Docs/a"},  // only the first segment counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map.actualPath(c.resource), c.path) << c.resource;
    }
    map.addVirtualFolder("docs", "/elsewhere");  // replaces, ignoring case
    EXPECT_EQ(map.actualPath("\\Docs\\a"), "/elsewhere/a");
    EXPECT_TRUE(map.removeVirtualFolder("DOCS"));
    EXPECT_FALSE(map.removeVirtualFolder("Docs"));
    EXPECT_EQ(map.actualPath("\\Docs\\a"), "/srv/root/Docs/a");
}

TEST(SiteMap, RefusesNamesThatAreNotOneSegment) {
    SiteMap map("/srv/root");
    for (const char* name : {"", ".", "..", "a/b", "a\\b"}) {
        try {
            map.addVirtualFolder(name, "/tmp");
            ADD_FAILURE() << "accepted \"" << name << "\"";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), platform::err::InvalidCall) << name;
        }
    }
}

}  // namespace
}  // namespace zalvo::server
