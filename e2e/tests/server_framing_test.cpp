// zalvo's request framing seen from a hostile client: heads a proxy in front could read
// otherwise get one answer and end their connection, so nothing behind them is answered.
#include <gtest/gtest.h>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

class Framing : public ::testing::Test {
  protected:
    void SetUp() override {
        home_.write("sites/main/small.txt", "hello\n");
        home_.write("Zalvo.xml", zalvoXml({siteXml("Main", "sites/main")}));
        zalvo_ = std::make_unique<ZalvoProcess>(home_.path());
        ASSERT_TRUE(zalvo_->waitUntilServing(1)) << zalvo_->errors();
        port_ = zalvo_->port("Main");
    }
    void TearDown() override {
        if (zalvo_) {
            EXPECT_EQ(zalvo_->stop(), 0) << zalvo_->errors();
        }
    }

    TempHome home_;
    std::unique_ptr<ZalvoProcess> zalvo_;
    int port_ = 0;
};

TEST_F(Framing, HeadsReadOtherwiseElsewhereGetOneRefusalAndNothingBehindThemIsAnswered) {
    const std::string nul(1, '\0');
    const std::string get = "GET /small.txt HTTP/1.1\r\nHost: x\r\n";
    // Sent right behind each head: a second request, which must never be answered.
    const std::string behind = "GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string heads[] = {
        // Bodies the library would read up to the end of the connection.
        get + "Transfer-Encoding: identity\r\n\r\n",
        get + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
        get + "Transfer-Encoding:\r\n\r\n",
        get + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n",
        // A NUL byte before a line's end, or a line of one NUL ending the head early.
        get + "Range: bytes=0-1" + nul + "\r\nX: y\r\n\r\n",
        get + "Content-Length: 5" + nul + "\r\n\r\nabcde",
        get + nul + "\r\nX: y\r\n\r\n",
        "GET /small.txt HTTP/1.0" + nul + "\r\n\r\n",
        "G" + nul + "ET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n",
        // A lone CR, which some readers take for a line's end.
        get + "X: a\rContent-Length: 5\r\n\r\n",
        // Blanks where the request line has one space.
        "GET /small .txt HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET  /small.txt HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /small.txt  HTTP/1.1\r\nHost: x\r\n\r\n",
        // No Host: one head, not the same head twice.
        "GET /small.txt HTTP/1.1\r\n\r\n",
    };
    for (const auto& head : heads) {
        std::string reply = rawHttp(port_, head + behind, 5000);
        EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0U) << head << reply;
        EXPECT_EQ(countLines(reply, "Date: "), 1U) << "one head, one answer: " << head << reply;
        EXPECT_EQ(countLines(reply, "Connection: close"), 1U) << head << reply;
    }
    // A chunked body is still read as one: the request behind it is answered.
    std::string chunked =
        rawHttp(port_, get + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + behind);
    EXPECT_EQ(countLines(chunked, "Date: "), 2U) << chunked;
    EXPECT_EQ(countLines(chunked, "HTTP/1.1 200 OK"), 2U) << chunked;

    EXPECT_EQ(zalvo_->stop(), 0);
    zalvo_.reset();
    std::string access = home_.read("logs/AccessLog.csv");
    EXPECT_EQ(countLines(access, ",400,"), std::size(heads)) << access;
    EXPECT_EQ(countLines(access, ",200,"), 2U) << access;
}

}  // namespace
}  // namespace zalvo::e2e
