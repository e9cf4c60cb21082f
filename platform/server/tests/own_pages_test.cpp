// The server's own error pages and the policy that lets only their own style and script run.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include "core/http_text.h"
#include "core/own_pages.h"

namespace zalvo::server {
namespace {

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

}  // namespace
}  // namespace zalvo::server
