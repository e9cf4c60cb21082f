// Traversal and malformed request paths, sent raw: none may serve anything outside the root.
#include <gtest/gtest.h>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

TEST(RequestPaths, NothingOutsideTheRootIsEverServed) {
    TempHome home;
    const std::string secret = "TOP-SECRET-OUTSIDE-THE-ROOT";
    home.write("secret.txt", secret + " (home)");
    home.write("sites/secret.txt", secret + " (beside the root)");
    home.write("sites/main/inside.txt", "INSIDE");
    home.write("sites/main/sub/a.txt", "a");
    home.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}));
    ZalvoProcess zalvo(home.path());
    ASSERT_TRUE(zalvo.waitUntilServing(1)) << zalvo.errors();
    int port = zalvo.port("Main");

    auto get = [&](const std::string& target) {
        return rawHttp(port, "GET " + target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Connection: close\r\n\r\n");
    };
    // The method reads what a file holds: a path inside the root does come back.
    ASSERT_NE(get("/inside.txt").find("INSIDE"), std::string::npos);

    const char* paths[] = {
        "/../secret.txt",
        "/../../secret.txt",
        "/..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/%2e%2e%2fsecret.txt",
        "/%2E%2E/%2E%2E/secret.txt",
        "/.%2e/secret.txt",
        "/%2e./secret.txt",
        "/sub/../../secret.txt",
        "/sub/%2e%2e/%2e%2e/secret.txt",
        "/sub/..%2f..%2fsecret.txt",
        "/..\\secret.txt",
        "/..%5csecret.txt",
        "/%5c..%5csecret.txt",
        "/sub\\..\\..\\secret.txt",
        "/%2e%2e%5c%2e%2e%5csecret.txt",
        "/%252e%252e/secret.txt",
        "/%252e%252e%252fsecret.txt",
        "/%c0%ae%c0%ae/secret.txt",
        "/%c0%af../secret.txt",
        "/%e0%80%ae%e0%80%ae/secret.txt",
        "/%u002e%u002e/secret.txt",
        "/..%00/secret.txt",
        "/secret.txt%00.htm",
        "/%00",
        "//../secret.txt",
        "/./../secret.txt",
        "/sub/./../../secret.txt",
        "/..;/secret.txt",
        "/.../secret.txt",
        "/%2fsecret.txt",
        "/%2f..%2fsecret.txt",
        "http://127.0.0.1/../secret.txt",
        "http://127.0.0.1/..%2fsecret.txt",
        "http://other.example/%2e%2e/%2e%2e/secret.txt",
        "\\..\\secret.txt",
        "../secret.txt",
        "..%2fsecret.txt",
        "secret.txt",
        "file:///etc/passwd",
        "/etc/passwd",
        "//etc/passwd",
        "/%2fetc%2fpasswd",
        "/..%2f..%2f..%2f..%2fetc%2fpasswd",
        "/%%32%65%%32%65/secret.txt",
    };
    EXPECT_GE(std::size(paths), 30U);
    for (const char* path : paths) {
        std::string response = get(path);
        EXPECT_EQ(response.find(secret), std::string::npos) << path << " served the secret";
        EXPECT_EQ(response.find("root:"), std::string::npos) << path << " served a system file";
        bool refused = response.rfind("HTTP/1.1 400", 0) == 0 ||
                       response.rfind("HTTP/1.1 404", 0) == 0 || response.empty();
        EXPECT_TRUE(refused) << path << ": " << response.substr(0, response.find('\r'));
    }
    EXPECT_TRUE(zalvo.running()) << "no path ends the server";
    EXPECT_EQ(zalvo.stop(), 0) << zalvo.errors();
}

}  // namespace
}  // namespace zalvo::e2e
