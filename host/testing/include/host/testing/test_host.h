#pragma once
// TestHost: the services object for plugin tests. It records every call in order with its
// arguments, answers with what the test has set, keeps the event-log lines, can make any
// operation fail with a chosen error, and keeps the submitted requests so that a test can
// answer them piece by piece.

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/body_source.h"
#include "host/izalvo.h"
#include "host/services.h"
#include "platform/errors.h"
#include "platform/variant.h"

namespace zalvo::testing {

// One call as the plugin made it: the operation's name and its input arguments (texts,
// numbers, booleans; the plugin object of SubmitRequest as an object value).
struct Call {
    std::string operation;
    std::vector<platform::Variant> arguments;
};

struct LogLine {
    std::string text;
    bool isError = false;
    bool operator==(const LogLine&) const = default;
};

struct SubmittedRequest {
    std::shared_ptr<IZalvo> plugin;
    std::string resource;
    std::string source;
    std::string headerLines;
    std::string protocol;
    std::string identifier;
    std::string peer;  // SubmitRequestFrom's
};

class TestHost : public IZalvoServices, public IZalvoAnswer {
  public:
    // What the operations answer.
    platform::TextArray siteList{0, {""}};    // element 0 holds no site
    std::map<int16_t, std::string> siteInfo;  // an unknown site gives the empty text
    std::string logFolder;
    std::string consoleText;
    std::map<std::string, std::string> formattedNames;  // names not listed stay as they are

    // What the plugin did.
    std::vector<Call> calls;   // every call, in order, failed ones included
    std::vector<LogLine> log;  // the lines LogEvent accepted
    std::vector<SubmittedRequest> submitted;

    // From now on `operation` (its name as in IZalvoServices) throws `error` after being
    // recorded; it then has no other effect.
    void failWith(const std::string& operation, const platform::Error& error);
    // The next call of `operation` throws `failure` (any exception: std::bad_alloc, ...)
    // after being recorded; the calls after it behave as before.
    void failOnce(const std::string& operation, std::exception_ptr failure);
    void clearFailures();

    // The operations of `calls`, in order.
    std::vector<std::string> operations() const;

    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override;
    platform::Variant invoke(std::string_view name,
                             std::vector<platform::Variant>& arguments) override;

    void reservedSlot1() override;
    void GetSiteList(platform::TextArray& sites) override;
    void AddVirtualFolder(int16_t site, const std::string& name,
                          const std::string& localPath) override;
    void RemoveVirtualFolder(int16_t site, const std::string& name) override;
    void ProtectPath(int16_t site, const std::string& path, const std::string& user,
                     const std::string& password) override;
    void UnprotectPath(int16_t site, const std::string& path) override;
    void FormatName(std::string& name, std::string& second) override;
    void LogEvent(const std::string& text, bool isError) override;
    void BeforeLogCopy1() override;
    void BeforeLogCopy2() override;
    void BeforeLogCopy3() override;
    void AfterLogCopy() override;
    void GetLogFolder(std::string& folder) override;
    void reservedSlot2() override;
    void GetSiteInfo(int16_t site, std::string& info) override;
    void SubmitRequest(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                       const std::string& source, const std::string& headerLines,
                       const std::string& protocol, const std::string& identifier) override;
    void GetConsoleText(const std::string& text, int16_t number, std::string& console) override;
    void SubmitRequestFrom(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                           const std::string& source, const std::string& headerLines,
                           const std::string& protocol, const std::string& identifier,
                           const std::string& peer) override;
    // Hands the body to the record in its pass on this thread (Request::passTo).
    void AnswerWithBody(const std::shared_ptr<BodySource>& body) override;

  private:
    // Records the call, then throws the error set for it, if any.
    void enter(std::string operation, std::vector<platform::Variant> arguments);
    std::map<std::string, platform::Error> failures_;
    std::map<std::string, std::exception_ptr> onceFailures_;
};

// Registers a fresh TestHost under "Zalvo.cZalvoPlugin" and CLSID_cZalvoPlugin (replacing
// whatever was registered) and returns it: every object created by either name from now on
// is this one.
std::shared_ptr<TestHost> installTestHost();
// Unregisters the services class, so that creating it fails with error 429.
void removeTestHost();

// One piece of a reply to a submitted request.
struct ReplyPiece {
    std::string Header;
    Bytes Data;
};

// Calls call.plugin->requestReply once per piece, in order, with the request's identifier;
// bComplete is true on the last piece only.
void answer(const SubmittedRequest& call, const std::vector<ReplyPiece>& pieces);

// The bytes of a text.
Bytes bytesOf(std::string_view text);

}  // namespace zalvo::testing
