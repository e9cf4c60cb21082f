#include "host/testing/test_host.h"

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace {

using platform::Variant;
using zalvo::IZalvoServices;
using zalvo::testing::LogLine;
using zalvo::testing::TestHost;

std::shared_ptr<IZalvoServices> createServices(std::string_view name) {
    return platform::Registry::instance().createAs<IZalvoServices>(name, zalvo::IID_cZalvoPlugin);
}

TEST(TestHost, EveryCreatedInstanceIsTheInstalledHostAndAnswersWhatWasSet) {
    auto host = zalvo::testing::installTestHost();
    host->siteList = {0, {"", "Main", "Docs"}};
    host->siteInfo[2] = "Docs on 127.0.0.1:8081";
    host->logFolder = "/var/log/zalvo";
    host->consoleText = "<b>up</b>\r\n";
    host->formattedNames["My Files"] = "My%20Files";

    auto byProgId = createServices(zalvo::kServicesProgId);
    auto byClassId = createServices(zalvo::CLSID_cZalvoPlugin.text());
    EXPECT_EQ(byProgId.get(), host.get());
    EXPECT_EQ(byClassId.get(), host.get());

    platform::TextArray sites;
    byProgId->GetSiteList(sites);
    EXPECT_EQ(sites, host->siteList);
    std::string info = "old";
    byProgId->GetSiteInfo(2, info);
    EXPECT_EQ(info, "Docs on 127.0.0.1:8081");
    byProgId->GetSiteInfo(1, info);
    EXPECT_EQ(info, "");
    std::string folder;
    byProgId->GetLogFolder(folder);
    EXPECT_EQ(folder, "/var/log/zalvo");
    std::string console;
    byProgId->GetConsoleText("status", 3, console);
    EXPECT_EQ(console, "<b>up</b>\r\n");
    std::string name = "My Files", second = "x", other = "Other";
    byProgId->FormatName(name, second);
    byProgId->FormatName(other, second);
    EXPECT_EQ(name, "My%20Files");
    EXPECT_EQ(other, "Other");
    byProgId->AddVirtualFolder(1, "Docs", "/home/u/docs");

    EXPECT_EQ(host->operations(),
              (std::vector<std::string>{"GetSiteList", "GetSiteInfo", "GetSiteInfo", "GetLogFolder",
                                        "GetConsoleText", "FormatName", "FormatName",
                                        "AddVirtualFolder"}));
    EXPECT_EQ(host->calls[4].arguments, (std::vector<Variant>{Variant("status"), Variant(3)}));
    EXPECT_EQ(host->calls[5].arguments, (std::vector<Variant>{Variant("My Files"), Variant("x")}));
    EXPECT_EQ(host->calls[7].arguments,
              (std::vector<Variant>{Variant(1), Variant("Docs"), Variant("/home/u/docs")}));

    // A second installation starts afresh and replaces the first for new objects.
    auto next = zalvo::testing::installTestHost();
    EXPECT_EQ(createServices(zalvo::kServicesProgId).get(), next.get());
    EXPECT_TRUE(next->calls.empty());

    zalvo::testing::removeTestHost();
    for (std::string_view id :
         {std::string_view(zalvo::kServicesProgId), zalvo::CLSID_cZalvoPlugin.text()}) {
        try {
            createServices(id);
            ADD_FAILURE() << id;
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), 429);
        }
    }
}

TEST(TestHost, LogEventEarlyAndLateBound) {
    auto host = zalvo::testing::installTestHost();
    host->LogEvent("direct error", true);
    std::vector<Variant> one{Variant("information")};
    std::vector<Variant> two{Variant("late error"), Variant(true)};
    std::vector<Variant> twoFalse{Variant("late info"), Variant(false)};
    host->invoke("LogEvent", one);
    host->invoke("logevent", two);
    host->invoke("LogEvent", twoFalse);
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"direct error", true},
                                               {"information", false},
                                               {"late error", true},
                                               {"late info", false}}));

    struct BadCall {
        std::string name;
        std::vector<Variant> arguments;
        int32_t number;
    };
    for (auto bad : std::vector<BadCall>{{"LogEvent", {}, 5},
                                         {"LogEvent", {Variant("a"), Variant(true), Variant(1)}, 5},
                                         {"GetSiteList", {}, 438}}) {
        try {
            host->invoke(bad.name, bad.arguments);
            ADD_FAILURE() << bad.name << " with " << bad.arguments.size();
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), bad.number) << bad.name;
        }
    }
    EXPECT_EQ(host->log.size(), 4u);
}

TEST(TestHost, FailingOperationIsRecordedThenThrowsTheChosenError) {
    auto host = zalvo::testing::installTestHost();
    host->logFolder = "/logs";
    host->failWith("GetLogFolder", platform::Error(76, "GetLogFolder", "Path not found: /logs"));
    host->failWith("LogEvent", platform::Error(57, "LogEvent"));

    std::string folder = "unchanged";
    try {
        host->GetLogFolder(folder);
        FAIL();
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 76);
        EXPECT_EQ(e.source(), "GetLogFolder");
        EXPECT_EQ(e.description(), "Path not found: /logs");
    }
    EXPECT_EQ(folder, "unchanged");
    std::vector<Variant> late{Variant("line")};
    EXPECT_THROW(host->invoke("LogEvent", late), platform::Error);
    EXPECT_TRUE(host->log.empty());
    host->BeforeLogCopy1();  // other operations are unaffected

    host->clearFailures();
    host->GetLogFolder(folder);
    EXPECT_EQ(folder, "/logs");
    EXPECT_EQ(host->operations(), (std::vector<std::string>{"GetLogFolder", "LogEvent",
                                                            "BeforeLogCopy1", "GetLogFolder"}));
}

// A plugin that keeps every reply piece it is given.
class ReplyRecorder : public zalvo::IZalvo {
  public:
    struct Piece {
        std::string identifier;
        bool complete;
        std::string data;
        std::string header;
        bool operator==(const Piece&) const = default;
    };
    std::vector<Piece> pieces;

    void GoOnline() override {}
    void GoOffline() override {}
    void NewReq(std::string&, std::string&, std::string&, std::string&, int16_t&, zalvo::Bytes&,
                int32_t&) override {}
    void ShutDown() override {}
    void ShowOptions() override {}
    void requestReply(std::string& Identifier, bool& bComplete, zalvo::Bytes& Data,
                      std::string& Header) override {
        pieces.push_back({Identifier, bComplete, std::string(Data.begin(), Data.end()), Header});
    }
};

TEST(TestHost, SubmittedRequestsAreKeptAndAnsweredPieceByPiece) {
    auto host = zalvo::testing::installTestHost();
    auto plugin = std::make_shared<ReplyRecorder>();
    host->SubmitRequest(plugin, "\\docs\\a.txt", "node7", "Accept: */*\r\n", "HTTP/1.1", "42");
    ASSERT_EQ(host->submitted.size(), 1u);
    const auto& call = host->submitted[0];
    EXPECT_EQ(call.plugin.get(), plugin.get());
    EXPECT_EQ(call.resource, "\\docs\\a.txt");
    EXPECT_EQ(call.source, "node7");
    EXPECT_EQ(call.headerLines, "Accept: */*\r\n");
    EXPECT_EQ(call.protocol, "HTTP/1.1");
    EXPECT_EQ(call.identifier, "42");
    EXPECT_EQ(host->calls[0].arguments[0].toObject().get(),
              static_cast<platform::Object*>(plugin.get()));

    zalvo::testing::answer(call, {{"HTTP/1.1 200 OK\r\nContent-Length: 6", {}},
                                  {"", zalvo::testing::bytesOf("abc")},
                                  {"", zalvo::testing::bytesOf("def")}});
    EXPECT_EQ(plugin->pieces, (std::vector<ReplyRecorder::Piece>{
                                  {"42", false, "", "HTTP/1.1 200 OK\r\nContent-Length: 6"},
                                  {"42", false, "abc", ""},
                                  {"42", true, "def", ""}}));
}

}  // namespace
