#include "core/services.h"

#include <atomic>

#include "host/request.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace zalvo::server {
namespace {

std::atomic<ServicesBackend*> activeBackend{nullptr};

ServicesBackend& backend(const char* operation) {
    ServicesBackend* b = activeBackend.load();
    if (!b) {
        throw platform::detailedError(platform::err::ObjectNotSet, operation,
                                      "no server is running");
    }
    return *b;
}

}  // namespace

void registerServices() {
    platform::Registry::instance().registerClass(kServicesProgId, CLSID_cZalvoPlugin.text(), [] {
        return std::static_pointer_cast<platform::Object>(std::make_shared<ServicesObject>());
    });
}

void setServicesBackend(ServicesBackend* b) {
    activeBackend.store(b);
}

std::shared_ptr<platform::Object> ServicesObject::queryInterface(const platform::Guid& iid) {
    if (iid == IID_cZalvoPlugin || iid == IID_IZalvoAnswer) {
        return shared_from_this();
    }
    return nullptr;
}

platform::Variant ServicesObject::invoke(std::string_view name,
                                         std::vector<platform::Variant>& arguments) {
    return invokeServices(*this, name, arguments);
}

void ServicesObject::GetSiteList(platform::TextArray& sites) {
    sites = backend("GetSiteList").siteList();
}

void ServicesObject::AddVirtualFolder(int16_t site, const std::string& name,
                                      const std::string& localPath) {
    backend("AddVirtualFolder").addVirtualFolder(site, name, localPath);
}

void ServicesObject::RemoveVirtualFolder(int16_t site, const std::string& name) {
    backend("RemoveVirtualFolder").removeVirtualFolder(site, name);
}

void ServicesObject::ProtectPath(int16_t site, const std::string& path, const std::string& user,
                                 const std::string& password) {
    backend("ProtectPath").protectPath(site, path, user, password);
}

void ServicesObject::UnprotectPath(int16_t site, const std::string& path) {
    backend("UnprotectPath").unprotectPath(site, path);
}

void ServicesObject::FormatName(std::string&, std::string&) {
    // Request resources are percent-decoded before anyone sees them, so a name is carried
    // in resources exactly as it is.
}

void ServicesObject::LogEvent(const std::string& text, bool isError) {
    backend("LogEvent").logEvent(text, isError);
}

void ServicesObject::BeforeLogCopy1() {
    backend("BeforeLogCopy1").beforeLogCopy(1);
}
void ServicesObject::BeforeLogCopy2() {
    backend("BeforeLogCopy2").beforeLogCopy(2);
}
void ServicesObject::BeforeLogCopy3() {
    backend("BeforeLogCopy3").beforeLogCopy(3);
}
void ServicesObject::AfterLogCopy() {
    backend("AfterLogCopy").afterLogCopy();
}

void ServicesObject::GetLogFolder(std::string& folder) {
    folder = backend("GetLogFolder").logFolder();
}

void ServicesObject::GetSiteInfo(int16_t site, std::string& info) {
    info = backend("GetSiteInfo").siteInfo(site);
}

void ServicesObject::SubmitRequest(const std::shared_ptr<IZalvo>& plugin,
                                   const std::string& resource, const std::string& source,
                                   const std::string& headerLines, const std::string& protocol,
                                   const std::string& identifier) {
    backend("SubmitRequest")
        .submitRequest(plugin, resource, source, headerLines, protocol, identifier, "");
}

void ServicesObject::SubmitRequestFrom(const std::shared_ptr<IZalvo>& plugin,
                                       const std::string& resource, const std::string& source,
                                       const std::string& headerLines, const std::string& protocol,
                                       const std::string& identifier, const std::string& peer) {
    backend("SubmitRequestFrom")
        .submitRequest(plugin, resource, source, headerLines, protocol, identifier, peer);
}

void ServicesObject::GetConsoleText(const std::string& text, int16_t number, std::string& console) {
    console = backend("GetConsoleText").consoleText(text, number);
}

void ServicesObject::AnswerWithBody(const std::shared_ptr<BodySource>& body) {
    answerInPass(body);
}

}  // namespace zalvo::server
