#pragma once
// The host's services object, created by every plugin by its ProgID (or class identifier).
// Operations in slot order; out parameters by reference. A failing operation throws
// platform::Error. Every instance reaches the one running server.
//
// LogEvent is also reachable late-bound: invoke("LogEvent", {text}) writes an information
// line, invoke("LogEvent", {text, isError}) either kind.

#include <cstdint>
#include <memory>
#include <string>

#include "host/izalvo.h"
#include "platform/component.h"
#include "platform/variant.h"

namespace zalvo {

inline constexpr const char* kServicesProgId = "Zalvo.cZalvoPlugin";
inline constexpr platform::Guid CLSID_cZalvoPlugin{"{72ADD8DB-7847-4DB7-9D2E-29F88446C16B}"};
inline constexpr platform::Guid IID_cZalvoPlugin{"{41E5EFEB-C63D-4696-98BA-CF91E21BECC1}"};

class IZalvoServices : public virtual platform::Object {
  public:
    // A slot that no plugin calls.
    virtual void reservedSlot1() = 0;
    // Site names at 1..upper; element 0 holds no site.
    virtual void GetSiteList(platform::TextArray& sites) = 0;
    virtual void AddVirtualFolder(int16_t site, const std::string& name,
                                  const std::string& localPath) = 0;
    virtual void RemoveVirtualFolder(int16_t site, const std::string& name) = 0;
    virtual void ProtectPath(int16_t site, const std::string& path, const std::string& user,
                             const std::string& password) = 0;
    virtual void UnprotectPath(int16_t site, const std::string& path) = 0;
    // `name` is left in the form in which request resources carry it.
    virtual void FormatName(std::string& name, std::string& second) = 0;
    virtual void LogEvent(const std::string& text, bool isError) = 0;
    virtual void BeforeLogCopy1() = 0;
    virtual void BeforeLogCopy2() = 0;
    virtual void BeforeLogCopy3() = 0;
    virtual void AfterLogCopy() = 0;
    // The folder of Event.log, PageViews.log and AccessLog.csv, without a trailing "/".
    virtual void GetLogFolder(std::string& folder) = 0;
    // A slot that no plugin calls.
    virtual void reservedSlot2() = 0;
    virtual void GetSiteInfo(int16_t site, std::string& info) = 0;
    virtual void SubmitRequest(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                               const std::string& source, const std::string& headerLines,
                               const std::string& protocol, const std::string& identifier) = 0;
    virtual void GetConsoleText(const std::string& text, int16_t number, std::string& console) = 0;
    // SubmitRequest for a request that a plugin received from a peer it knows by more than
    // what the peer claims (its real address and node, say). The server counts the failed
    // logins of submitted requests per `peer`, so that one peer neither gets round the limit
    // by claiming new sources nor locks the others out; "" counts them with every request
    // submitted without a peer.
    virtual void SubmitRequestFrom(const std::shared_ptr<IZalvo>& plugin,
                                   const std::string& resource, const std::string& source,
                                   const std::string& headerLines, const std::string& protocol,
                                   const std::string& identifier, const std::string& peer) {
        (void)peer;
        SubmitRequest(plugin, resource, source, headerLines, protocol, identifier);
    }
};

// invoke("LogEvent", arguments) for a services object: one argument (an information line)
// or two (text, error flag); 5 for any other count. Implementations of IZalvoServices call
// this from their invoke().
platform::Variant invokeServices(IZalvoServices& services, std::string_view name,
                                 std::vector<platform::Variant>& arguments);

}  // namespace zalvo
