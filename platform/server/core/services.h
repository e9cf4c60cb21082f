#pragma once
// The services object every plugin creates by "Zalvo.cZalvoPlugin" (or its class
// identifier). Each instance forwards to the one running server, its backend.

#include <cstdint>
#include <memory>
#include <string>

#include "host/body_source.h"
#include "host/services.h"
#include "platform/variant.h"

namespace zalvo::server {

// What the services object needs of the server. Called on the main thread.
class ServicesBackend {
  public:
    virtual ~ServicesBackend() = default;
    virtual platform::TextArray siteList() = 0;
    virtual void addVirtualFolder(int16_t site, const std::string& name,
                                  const std::string& localPath) = 0;
    virtual void removeVirtualFolder(int16_t site, const std::string& name) = 0;
    virtual void protectPath(int16_t site, const std::string& path, const std::string& user,
                             const std::string& password) = 0;
    virtual void unprotectPath(int16_t site, const std::string& path) = 0;
    virtual void logEvent(const std::string& text, bool isError) = 0;
    virtual void beforeLogCopy(int which) = 0;
    virtual void afterLogCopy() = 0;
    virtual std::string logFolder() = 0;
    virtual std::string siteInfo(int16_t site) = 0;
    virtual void submitRequest(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                               const std::string& source, const std::string& headerLines,
                               const std::string& protocol, const std::string& identifier,
                               const std::string& peer) = 0;
    virtual std::string consoleText(const std::string& text, int16_t number) = 0;
};

// Registers the services class under its ProgID and class identifier (before any plugin
// loads), and sets the backend its instances reach (nullptr: none; calls then fail with
// error 91).
void registerServices();
void setServicesBackend(ServicesBackend* backend);

class ServicesObject : public IZalvoServices, public IZalvoAnswer {
  public:
    std::shared_ptr<platform::Object> queryInterface(const platform::Guid& iid) override;
    platform::Variant invoke(std::string_view name,
                             std::vector<platform::Variant>& arguments) override;

    void reservedSlot1() override {}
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
    void reservedSlot2() override {}
    void GetSiteInfo(int16_t site, std::string& info) override;
    void SubmitRequest(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                       const std::string& source, const std::string& headerLines,
                       const std::string& protocol, const std::string& identifier) override;
    void GetConsoleText(const std::string& text, int16_t number, std::string& console) override;
    void SubmitRequestFrom(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                           const std::string& source, const std::string& headerLines,
                           const std::string& protocol, const std::string& identifier,
                           const std::string& peer) override;

    // A streamed answer for the request in its pass on this thread.
    void AnswerWithBody(const std::shared_ptr<BodySource>& body) override;
};

}  // namespace zalvo::server
