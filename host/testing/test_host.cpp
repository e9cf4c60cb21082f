#include "host/testing/test_host.h"

#include "host/request.h"
#include "platform/registry.h"

namespace zalvo::testing {

using platform::Variant;

void TestHost::failWith(const std::string& operation, const platform::Error& error) {
    failures_.insert_or_assign(operation, error);
}

void TestHost::failOnce(const std::string& operation, std::exception_ptr failure) {
    onceFailures_.insert_or_assign(operation, std::move(failure));
}

void TestHost::clearFailures() {
    failures_.clear();
    onceFailures_.clear();
}

std::vector<std::string> TestHost::operations() const {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const auto& call : calls) {
        names.push_back(call.operation);
    }
    return names;
}

void TestHost::enter(std::string operation, std::vector<Variant> arguments) {
    calls.push_back({operation, std::move(arguments)});
    if (auto once = onceFailures_.find(operation); once != onceFailures_.end()) {
        std::exception_ptr failure = once->second;
        onceFailures_.erase(once);
        std::rethrow_exception(failure);
    }
    auto failure = failures_.find(operation);
    if (failure != failures_.end()) {
        throw failure->second;
    }
}

std::shared_ptr<platform::Object> TestHost::queryInterface(const platform::Guid& iid) {
    return iid == IID_cZalvoPlugin || iid == IID_IZalvoAnswer ? shared_from_this() : nullptr;
}

void TestHost::AnswerWithBody(const std::shared_ptr<BodySource>& body) {
    enter("AnswerWithBody", {});
    answerInPass(body);
}

Variant TestHost::invoke(std::string_view name, std::vector<Variant>& arguments) {
    return invokeServices(*this, name, arguments);
}

void TestHost::reservedSlot1() {
    enter("reservedSlot1", {});
}

void TestHost::GetSiteList(platform::TextArray& sites) {
    enter("GetSiteList", {});
    sites = siteList;
}

void TestHost::AddVirtualFolder(int16_t site, const std::string& name,
                                const std::string& localPath) {
    enter("AddVirtualFolder", {Variant(site), Variant(name), Variant(localPath)});
}

void TestHost::RemoveVirtualFolder(int16_t site, const std::string& name) {
    enter("RemoveVirtualFolder", {Variant(site), Variant(name)});
}

void TestHost::ProtectPath(int16_t site, const std::string& path, const std::string& user,
                           const std::string& password) {
    enter("ProtectPath", {Variant(site), Variant(path), Variant(user), Variant(password)});
}

void TestHost::UnprotectPath(int16_t site, const std::string& path) {
    enter("UnprotectPath", {Variant(site), Variant(path)});
}

void TestHost::FormatName(std::string& name, std::string& second) {
    enter("FormatName", {Variant(name), Variant(second)});
    auto formatted = formattedNames.find(name);
    if (formatted != formattedNames.end()) {
        name = formatted->second;
    }
}

void TestHost::LogEvent(const std::string& text, bool isError) {
    enter("LogEvent", {Variant(text), Variant(isError)});
    log.push_back({text, isError});
}

void TestHost::BeforeLogCopy1() {
    enter("BeforeLogCopy1", {});
}
void TestHost::BeforeLogCopy2() {
    enter("BeforeLogCopy2", {});
}
void TestHost::BeforeLogCopy3() {
    enter("BeforeLogCopy3", {});
}
void TestHost::AfterLogCopy() {
    enter("AfterLogCopy", {});
}

void TestHost::GetLogFolder(std::string& folder) {
    enter("GetLogFolder", {});
    folder = logFolder;
}

void TestHost::reservedSlot2() {
    enter("reservedSlot2", {});
}

void TestHost::GetSiteInfo(int16_t site, std::string& info) {
    enter("GetSiteInfo", {Variant(site)});
    auto found = siteInfo.find(site);
    info = found == siteInfo.end() ? std::string() : found->second;
}

void TestHost::SubmitRequest(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                             const std::string& source, const std::string& headerLines,
                             const std::string& protocol, const std::string& identifier) {
    enter("SubmitRequest",
          {Variant(std::shared_ptr<platform::Object>(plugin)), Variant(resource), Variant(source),
           Variant(headerLines), Variant(protocol), Variant(identifier)});
    submitted.push_back({plugin, resource, source, headerLines, protocol, identifier, ""});
}

void TestHost::SubmitRequestFrom(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                                 const std::string& source, const std::string& headerLines,
                                 const std::string& protocol, const std::string& identifier,
                                 const std::string& peer) {
    enter("SubmitRequestFrom",
          {Variant(std::shared_ptr<platform::Object>(plugin)), Variant(resource), Variant(source),
           Variant(headerLines), Variant(protocol), Variant(identifier), Variant(peer)});
    submitted.push_back({plugin, resource, source, headerLines, protocol, identifier, peer});
}

void TestHost::GetConsoleText(const std::string& text, int16_t number, std::string& console) {
    enter("GetConsoleText", {Variant(text), Variant(number)});
    console = consoleText;
}

std::shared_ptr<TestHost> installTestHost() {
    auto host = std::make_shared<TestHost>();
    platform::Registry::instance().registerClass(kServicesProgId, CLSID_cZalvoPlugin.text(),
                                                 [host] { return host; });
    return host;
}

void removeTestHost() {
    auto& registry = platform::Registry::instance();
    registry.unregisterClass(kServicesProgId);
    registry.unregisterClass(CLSID_cZalvoPlugin.text());
}

void answer(const SubmittedRequest& call, const std::vector<ReplyPiece>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string identifier = call.identifier;
        bool complete = i + 1 == pieces.size();
        Bytes data = pieces[i].Data;
        std::string header = pieces[i].Header;
        call.plugin->requestReply(identifier, complete, data, header);
    }
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace zalvo::testing
