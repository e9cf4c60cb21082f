// The kit's pieces on their own: the entry point's registration, the base's operations, and
// the services link with its error lines.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "host/plugin/boundary.h"
#include "host/plugin/entry.h"
#include "host/plugin/host_services.h"
#include "host/plugin/own_folder.h"
#include "host/plugin/plugin_base.h"
#include "host/request.h"
#include "host/testing/test_host.h"
#include "platform/testing.h"

namespace {

using zalvo::plugin::HostServices;
using zalvo::testing::LogLine;

class Counting : public zalvo::plugin::PluginBase {
  public:
    void GoOnline() override { ++online; }
    int online = 0;
};

// A plugin that takes the kit's Request: it rewrites two fields and then may fail.
class Rewriting : public zalvo::plugin::PluginBase {
  public:
    void handleRequest(zalvo::plugin::Request& request) override {
        request.ActualPath = "/srv/" + request.Resource;
        request.Status = 404;
        if (fail) {
            throw platform::Error(5, "handleRequest");
        }
        request.tByte.push_back('!');
        request.ReqType = 3;
    }
    bool fail = false;
};

TEST(PluginKit, ARequestHandlerChangesTheHostsArgumentsInPlaceEvenWhenItFails) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        Rewriting plugin;
        plugin.fail = fail;
        zalvo::IZalvo& asHost = plugin;
        std::string resource = "\\a", source = "192.0.2.1", site = "Main", actual = "old";
        int16_t type = 1;
        zalvo::Bytes body{'x'};
        int32_t status = 0;
        if (fail) {
            EXPECT_EQ(platform::testing::errorOf([&] {
                          asHost.NewReq(resource, source, site, actual, type, body, status);
                      }),
                      5);
        } else {
            asHost.NewReq(resource, source, site, actual, type, body, status);
        }
        // What changed before a failure stays; the fields not touched keep their values.
        EXPECT_EQ(actual, "/srv/\\a");
        EXPECT_EQ(status, 404);
        EXPECT_EQ(body, fail ? zalvo::Bytes{'x'} : (zalvo::Bytes{'x', '!'}));
        EXPECT_EQ(type, fail ? 1 : 3);
        EXPECT_EQ(source, "192.0.2.1");
        EXPECT_EQ(site, "Main");
    }
}

TEST(PluginKit, RegisterPluginMakesANewObjectPerCreationAndTheBaseDoesNothing) {
    const char* progId = zalvo::plugin::registerPlugin<Counting>(
        "Kit.Counting", "{0B0B0B0B-0000-0000-0000-00000000000A}");
    EXPECT_STREQ(progId, "Kit.Counting");
    auto& registry = platform::Registry::instance();
    auto a = registry.createAs<zalvo::IZalvo>("kit.counting", zalvo::IID_IZalvo);
    auto b = registry.createAs<zalvo::IZalvo>("{0b0b0b0b-0000-0000-0000-00000000000a}",
                                              zalvo::IID_IZalvo);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->queryInterface(zalvo::IID_cZalvoPlugin), nullptr);
    a->GoOnline();
    EXPECT_EQ(std::dynamic_pointer_cast<Counting>(a)->online, 1);

    // What the base handles is left as the host handed it over.
    zalvo::Request request;
    request.Resource = "\\a";
    request.ActualPath = "/srv/a";
    request.Status = 4;
    request.passTo(*a);
    EXPECT_EQ(request.Resource, "\\a");
    EXPECT_EQ(request.ActualPath, "/srv/a");
    EXPECT_EQ(request.Status, 4);
    EXPECT_NO_THROW(a->ShowOptions());
    registry.unregisterClass("Kit.Counting");
}

TEST(PluginKit, OwnFolderIsTheFolderOfTheProgramItIsLinkedInto) {
    EXPECT_EQ(zalvo::plugin::ownFolder(), std::string(ZALVO_BUILD_DIR) + "/tests");
    EXPECT_EQ(zalvo::plugin::ownFile("X.xml"), std::string(ZALVO_BUILD_DIR) + "/tests/X.xml");
}

TEST(HostServicesTest, ConnectsByProgIdOrClassIdAndWritesLines) {
    for (auto by : {HostServices::CreateBy::ProgId, HostServices::CreateBy::ClassId}) {
        // The services class under the one name asked for.
        zalvo::testing::removeTestHost();
        auto host = std::make_shared<zalvo::testing::TestHost>();
        const bool byProgId = by == HostServices::CreateBy::ProgId;
        platform::Registry::instance().registerClass(
            byProgId ? zalvo::kServicesProgId : "",
            byProgId ? "" : zalvo::CLSID_cZalvoPlugin.text(), [host] { return host; });
        HostServices services("Kit");
        ASSERT_TRUE(services.connect(by));
        EXPECT_EQ(services.get(), host);
        services.logEvent("hello");
        services.logError(platform::Error(53, "Load"));
        services.logError(platform::Error(6, "x", "Overflow"), "TimCheck_Timer");
        EXPECT_EQ(host->log, (std::vector<LogLine>{{"hello", false},
                                                   {"Error 53: File not found [Kit]", true},
                                                   {"Error 6: Overflow [TimCheck_Timer]", true}}));
    }
}

TEST(HostServicesTest, WithoutServicesObjectLinesGoNowhereAndServicesIsError91) {
    zalvo::testing::removeTestHost();
    HostServices services("Kit");
    EXPECT_FALSE(services.connect());
    ASSERT_TRUE(services.connectError().has_value());
    EXPECT_EQ(services.connectError()->number(), 429);
    EXPECT_NO_THROW(services.logEvent("dropped"));
    EXPECT_FALSE(services.trap([] { throw platform::Error(5, "x"); }));
    std::string folder;
    EXPECT_EQ(platform::testing::errorOf([&] { services->GetLogFolder(folder); }), 91);
}

TEST(HostServicesTest, TrapLogsWhateverIsThrownAndLetsNothingPass) {
    auto host = zalvo::testing::installTestHost();
    HostServices bracketed("Morvit");
    HostServices prefixed("PLIX", HostServices::LineForm::Prefixed);
    bracketed.connect();
    prefixed.connect();
    struct Case {
        const char* name;
        std::function<void()> work;
        std::string bracketedLine, prefixedLine;
    };
    const std::vector<Case> cases = {
        {"error", [] { throw platform::Error(3, "getSetting", "Setting To not found"); },
         "Error 3: Setting To not found [Morvit]", "PLIX Plugin Error 3: Setting To not found"},
        {"out of memory", [] { throw std::bad_alloc(); }, "Error 7: Out of memory [Morvit]",
         "PLIX Plugin Error 7: Out of memory"},
        {"other exception", [] { throw std::runtime_error("broken"); }, "Error 5: broken [Morvit]",
         "PLIX Plugin Error 5: broken"},
        {"anything", [] { throw 42; }, "Error 5: Invalid procedure call or argument [Morvit]",
         "PLIX Plugin Error 5: Invalid procedure call or argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->log.clear();
        EXPECT_FALSE(bracketed.trap(c.work));
        EXPECT_FALSE(prefixed.trap(c.work));
        EXPECT_EQ(host->log,
                  (std::vector<LogLine>{{c.bracketedLine, true}, {c.prefixedLine, true}}));
    }
    host->log.clear();
    // A plugin that logs every line as information gets the same line without the flag,
    // with the label given to the trap.
    HostServices information("Tarrow", HostServices::LineForm::Bracketed,
                             HostServices::ErrorFlag::Clear);
    information.connect();
    EXPECT_FALSE(information.trap("RunCycle", [] { throw platform::Error(53, "x", "gone"); }));
    EXPECT_EQ(host->log, (std::vector<LogLine>{{"Error 53: gone [RunCycle]", false}}));
    host->log.clear();
    bool ran = false;
    EXPECT_TRUE(bracketed.trap([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(host->log.empty());

    // A host that refuses the error line itself does not make the trap throw.
    host->failWith("LogEvent", platform::Error(57, "LogEvent"));
    EXPECT_FALSE(bracketed.trap([] { throw platform::Error(5, "x"); }));
    EXPECT_EQ(host->operations().back(), "LogEvent");
}

TEST(HostServicesTest, LateBoundLinesAreCallsByNameAndATrapPassesTheLinesOwnFailure) {
    // A host that counts the arguments of each late-bound LogEvent.
    struct Host : zalvo::testing::TestHost {
        std::vector<size_t> arguments;
        platform::Variant invoke(std::string_view name,
                                 std::vector<platform::Variant>& args) override {
            arguments.push_back(args.size());
            return TestHost::invoke(name, args);
        }
    };
    zalvo::testing::removeTestHost();
    auto host = std::make_shared<Host>();
    platform::Registry::instance().registerClass(zalvo::kServicesProgId, "",
                                                 [host] { return host; });
    HostServices late("PLIX", HostServices::LineForm::Prefixed, HostServices::ErrorFlag::Set,
                      HostServices::Binding::Late);
    ASSERT_TRUE(late.connect());
    late.logEvent("hello");
    EXPECT_FALSE(late.trap([] { throw platform::Error(53, "x", "gone"); }));
    EXPECT_EQ(host->log,
              (std::vector<LogLine>{{"hello", false}, {"PLIX Plugin Error 53: gone", true}}));
    EXPECT_EQ(host->arguments, (std::vector<size_t>{1, 2}));

    // The host refuses the error line: its failure is what the caller gets.
    host->failWith("LogEvent", platform::Error(57, "LogEvent"));
    EXPECT_EQ(platform::testing::errorOf([&] { late.trap([] { throw platform::Error(5, "x"); }); }),
              57);
    // No services object: every line is error 91, the trap's own included; work that
    // throws nothing still succeeds.
    late.release();
    EXPECT_EQ(platform::testing::errorOf([&] { late.logEvent("x"); }), 91);
    EXPECT_EQ(platform::testing::errorOf([&] { late.trap([] { throw platform::Error(5, "x"); }); }),
              91);
    EXPECT_TRUE(late.trap([] {}));
}

TEST(Boundary, SwallowDropsWhateverIsThrownWithoutALine) {
    auto host = zalvo::testing::installTestHost();
    const std::vector<std::function<void()>> failures = {
        [] { throw platform::Error(53, "x"); }, [] { throw std::bad_alloc(); }, [] { throw 42; }};
    for (const auto& work : failures) {
        EXPECT_FALSE(zalvo::plugin::swallow(work));
    }
    bool ran = false;
    EXPECT_TRUE(zalvo::plugin::swallow([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(host->calls.empty());
}

}  // namespace
