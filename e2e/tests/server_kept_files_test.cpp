// Small files the server keeps in memory, seen from outside: the kept bytes go out whole, in
// ranges and for HEAD, and a file written in place afterwards is served as it now is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

TEST(KeptFiles, ServedFromMemoryUntilWrittenInPlace) {
    TempHome home;
    home.write("sites/main/sub/page.txt", "0123456789");
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}));
    // Files changed in the last tenth of a second are not kept; this one has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ZalvoProcess zalvo(home.path());
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
    std::string url = zalvo.url("Main") + "sub/page.txt";
    HttpClient client;
    for (int i = 0; i < 2; ++i) {
        HttpResult whole = client.get(url);
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.body, "0123456789");
        EXPECT_EQ(whole.header("content-type"), "text/plain");
    }
    HttpResult part = client.get(url, {"Range: bytes=2-4"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "234");
    HttpResult head = client.get(url, {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "10");
    EXPECT_EQ(head.body, "");

    int fd = ::open(home.file("sites/main/sub/page.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "abc", 3, 0), 3);
    ::close(fd);
    EXPECT_EQ(client.get(url).body, "abc3456789");
    EXPECT_EQ(zalvo.stop(), 0) << zalvo.errors();
}

}  // namespace
}  // namespace zalvo::e2e
