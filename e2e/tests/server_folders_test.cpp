// The server's own folder answers seen from outside: the listing as JSON, a folder as one
// zip, uploads behind the login, and the pages' policy. The test plugin protects \private
// with alice / s3cret.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <clocale>
#include <filesystem>
#include <map>

#include "e2e/zalvo_process.h"

namespace zalvo::e2e {
namespace {

namespace fs = std::filesystem;

const char* kAlice = "Authorization: Basic YWxpY2U6czNjcmV0";  // alice:s3cret

struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

RawAnswer parseRaw(const std::string& text) {
    RawAnswer answer;
    if (text.size() > 12) {
        answer.status = std::atoi(text.substr(9, 3).c_str());
    }
    size_t end = text.find("\r\n\r\n");
    answer.head = text.substr(0, end);
    answer.body = end == std::string::npos ? "" : text.substr(end + 4);
    return answer;
}

// A multipart/form-data POST of `files` (name, bytes) and `fields`, sent as it is.
RawAnswer upload(int port, const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& files,
                 const std::vector<std::string>& headers = {kAlice},
                 const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    const std::string boundary = "zalvoTestBoundary7MA4YWxk";
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    }
    for (const auto& [name, bytes] : files) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    std::string request = "POST " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Accept: application/json\r\n"
                          "Content-Type: multipart/form-data; boundary=" +
                          boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& h : headers) {
        request += h + "\r\n";
    }
    return parseRaw(rawHttp(port, request + "\r\n" + body));
}

std::map<std::string, std::string> unzip(const std::string& bytes) {
    std::map<std::string, std::string> entries;
    std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    EXPECT_EQ(archive_read_open_memory(reader, bytes.data(), bytes.size()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK ||
           status == ARCHIVE_WARN) {
        std::string data;
        char buffer[8192];
        la_ssize_t n;
        while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
            data.append(buffer, static_cast<size_t>(n));
        }
        entries[archive_entry_pathname(entry)] = data;
    }
    EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(reader);
    archive_read_free(reader);
    std::setlocale(LC_CTYPE, before.c_str());
    return entries;
}

class FolderSite : public ::testing::Test {
  protected:
    void SetUp() override {
        home_.write("sites/main/docs/a.txt", "alpha");
        home_.write("sites/main/docs/sub/b.txt", "bravo");
        home_.write("sites/main/docs/caf\xC3\xA9.txt", "accent");
        home_.write("sites/main/private/p.txt", "private page");
        home_.write("sites/main/private/in/old.txt", "old");
        home_.makeFolder("sites/main/open");
        home_.makeFolder("sites/main/private/taken");
        home_.write("outside.txt", "outside the site");
        fs::create_symlink(home_.file("outside.txt"), home_.file("sites/main/docs/to-outside"));
        fs::create_symlink("../private/p.txt", home_.file("sites/main/docs/to-private"));
        home_.write("Zalvo.xml",
                    zalvoXml({siteXml("Main", "sites/main",
                                      "<Upload>private/in</Upload><Upload>\\open</Upload>"
                                      "<Upload>private/taken</Upload>"
                                      "<MaxUploadSize>1</MaxUploadSize>")},
                             {testPluginPath()}));
        zalvo_ = std::make_unique<ZalvoProcess>(home_.path());
        ASSERT_TRUE(zalvo_->waitUntilServing(1)) << zalvo_->errors();
        main_ = zalvo_->url("Main");
        port_ = zalvo_->port("Main");
    }
    void TearDown() override {
        if (zalvo_) {
            EXPECT_EQ(zalvo_->stop(), 0) << zalvo_->errors();
        }
    }
    std::string stopAndRead(const std::string& log) {
        EXPECT_EQ(zalvo_->stop(), 0) << zalvo_->errors();
        zalvo_.reset();
        return home_.read("logs/" + log);
    }

    TempHome home_;
    std::unique_ptr<ZalvoProcess> zalvo_;
    std::string main_;
    int port_ = 0;
};

TEST_F(FolderSite, TheListingAsJsonHoldsWhatThePageHolds) {
    HttpClient client;
    for (const auto& [url, headers] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {main_ + "docs/?format=json", {}}, {main_ + "docs/", {"Accept: application/json"}}}) {
        HttpResult json = client.get(url, headers);
        EXPECT_EQ(json.status, 200) << url;
        EXPECT_EQ(json.header("content-type"), "application/json");
        QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.body));
        EXPECT_EQ(doc["path"].toString().toStdString(), "/docs/");
        std::vector<std::string> names;
        for (const auto& item : doc["entries"].toArray()) {
            names.push_back(item.toObject()["name"].toString().toStdString());
        }
        // The link out of the site is left out, as on the page; folders first.
        EXPECT_EQ(names,
                  (std::vector<std::string>{"sub", "a.txt", "caf\xC3\xA9.txt", "to-private"}))
            << json.body;
    }
    HttpResult page = client.get(main_ + "docs/?sort=name&order=desc");
    EXPECT_NE(page.header("content-security-policy").find("default-src 'none'"), std::string::npos);
    EXPECT_LT(page.body.find("<span>to-private</span>"), page.body.find("<span>a.txt</span>"));
    EXPECT_EQ(page.body.find("to-outside"), std::string::npos);
    HttpResult missing = client.get(main_ + "nothing-here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.header("content-security-policy").find("default-src 'none'"),
              std::string::npos);
    EXPECT_NE(missing.body.find("href=\"/\""), std::string::npos);
}

TEST_F(FolderSite, AFolderDownloadsAsOneZipWithoutWhatIsOutsideOrPastALogin) {
    HttpClient client;
    HttpResult zip = client.get(main_ + "docs/?zip");
    ASSERT_EQ(zip.status, 200) << zip.error;
    EXPECT_EQ(zip.header("content-type"), "application/zip");
    EXPECT_EQ(zip.header("content-disposition"),
              "attachment; filename=\"docs.zip\"; filename*=UTF-8''docs.zip");
    auto entries = unzip(zip.body);
    std::vector<std::string> names;
    for (const auto& [name, data] : entries) {
        names.push_back(name);
    }
    // The link to \private\p.txt leads past a login this request did not pass.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "caf\xC3\xA9.txt", "sub/", "sub/b.txt"}));
    EXPECT_EQ(entries["sub/b.txt"], "bravo");
    EXPECT_EQ(entries["caf\xC3\xA9.txt"], "accent");

    // The whole site: the protected folder stays out.
    auto site = unzip(client.get(main_ + "?zip").body);
    EXPECT_TRUE(site.count("docs/a.txt"));
    EXPECT_FALSE(site.count("private/p.txt"));
    EXPECT_FALSE(site.count("private/"));
    // Behind the login: only with it.
    EXPECT_EQ(client.get(main_ + "private/?zip").status, 401);
    auto inside = unzip(client.get(main_ + "private/?zip", {kAlice}).body);
    EXPECT_EQ(inside["p.txt"], "private page");
    EXPECT_EQ(inside["in/old.txt"], "old");
}

TEST_F(FolderSite, APluginThatAnswersAnUploadKeepsItsFilesFromBeingSaved) {
    RawAnswer answered = upload(port_, "/private/taken/", {{"kept.txt", "not kept"}});
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body, "taken by the plugin");
    EXPECT_TRUE(fs::is_empty(home_.file("sites/main/private/taken"))) << "no file, no temporary";
    EXPECT_NE(stopAndRead("Event.log").find("not kept: a plugin answered the request"),
              std::string::npos);
}

TEST_F(FolderSite, UploadsOnlyBehindTheLoginWhereAllowedAndWhole) {
    // Where the form is offered.
    HttpClient client;
    EXPECT_NE(client.get(main_ + "private/in/", {kAlice}).body.find("id=\"upload\""),
              std::string::npos);
    EXPECT_EQ(client.get(main_ + "private/", {kAlice}).body.find("id=\"upload\""),
              std::string::npos);

    RawAnswer noLogin = upload(port_, "/private/in/", {{"x.txt", "x"}}, {});
    EXPECT_EQ(noLogin.status, 401) << noLogin.head;
    RawAnswer notAllowed = upload(port_, "/private/", {{"x.txt", "x"}});
    EXPECT_EQ(notAllowed.status, 403);
    RawAnswer noLoginThere = upload(port_, "/open/", {{"x.txt", "x"}});
    EXPECT_EQ(noLoginThere.status, 403) << "a folder no login protects takes no uploads";
    EXPECT_NE(noLoginThere.body.find("no login protects it"), std::string::npos);

    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 + (i >> 8));
    }
    RawAnswer saved =
        upload(port_, "/private/in/", {{"one.bin", bytes}, {"empty.txt", ""}, {"two.txt", "two"}});
    EXPECT_EQ(saved.status, 200) << saved.head << saved.body;
    EXPECT_EQ(saved.body, "{\"files\":[\"one.bin\",\"empty.txt\",\"two.txt\"]}\n");
    EXPECT_TRUE(fs::exists(home_.file("sites/main/private/in/empty.txt")));
    EXPECT_EQ(home_.read("sites/main/private/in/one.bin"), bytes);
    EXPECT_EQ(home_.read("sites/main/private/in/two.txt"), "two");

    RawAnswer again = upload(port_, "/private/in/", {{"old.txt", "new"}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(home_.read("sites/main/private/in/old.txt"), "old");
    RawAnswer replaced =
        upload(port_, "/private/in/", {{"old.txt", "new"}}, {kAlice}, {{"overwrite", "1"}});
    EXPECT_EQ(replaced.status, 200);
    EXPECT_EQ(home_.read("sites/main/private/in/old.txt"), "new");

    const char* hostile[] = {"../escape.txt", "a\\b.txt", "Zalvo.xml", ".."};
    for (const char* name : hostile) {
        RawAnswer refused = upload(port_, "/private/in/", {{name, "evil"}});
        EXPECT_EQ(refused.status, 400) << name << refused.body;
    }
    RawAnswer large = upload(port_, "/private/in/", {{"large.bin", std::string(1100000, 'L')}});
    EXPECT_EQ(large.status, 413);

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(home_.file("sites/main/private/in"))) {
        left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"empty.txt", "old.txt", "one.bin", "two.txt"}))
        << "nothing refused, nothing half-written, nothing outside";
    EXPECT_FALSE(fs::exists(home_.file("sites/main/private/escape.txt")));

    std::string access = home_.read("logs/AccessLog.csv");
    std::string events = stopAndRead("Event.log");
    EXPECT_NE(
        events.find("Upload to site \"Main\" \\private\\in\\ from 127.0.0.1 as user \"alice\": "
                    "\\private\\in\\one.bin (300000 bytes), \\private\\in\\empty.txt (0 bytes), "
                    "\\private\\in\\two.txt (3 bytes)"),
        std::string::npos)
        << events;
    EXPECT_NE(events.find("refused: The file name \"../escape.txt\" is refused"),
              std::string::npos);
    access = home_.read("logs/AccessLog.csv");
    EXPECT_NE(access.find(",POST,\\private\\in\\,200,"), std::string::npos) << access;
    EXPECT_NE(access.find(",POST,\\private\\in\\,401,"), std::string::npos) << access;
}

}  // namespace
}  // namespace zalvo::e2e
