#include "host/plugin/host_services.h"

#include <vector>

#include "platform/registry.h"
#include "platform/variant.h"

namespace zalvo::plugin {

HostServices::HostServices(std::string label, LineForm form, ErrorFlag flag, Binding binding)
    : label_(std::move(label)), form_(form), flag_(flag), binding_(binding) {}

bool HostServices::connect(CreateBy by) {
    const std::string name(by == CreateBy::ProgId ? std::string_view(kServicesProgId)
                                                  : CLSID_cZalvoPlugin.text());
    try {
        services_ = platform::Registry::instance().createAs<IZalvoServices>(name, IID_cZalvoPlugin);
        connectError_.reset();
        return true;
    } catch (...) {
        services_ = nullptr;
        connectError_ = platform::errorFrom(std::current_exception(), "HostServices");
        return false;
    }
}

void HostServices::attach(std::shared_ptr<IZalvoServices> services) {
    services_ = std::move(services);
    connectError_.reset();
}

IZalvoServices& HostServices::services() const {
    if (!services_) {
        throw platform::Error(platform::err::ObjectNotSet, label_);
    }
    return *services_;
}

void HostServices::logEvent(const std::string& text, bool isError) const {
    if (binding_ == Binding::Late) {
        std::vector<platform::Variant> arguments;
        arguments.reserve(2);
        arguments.emplace_back(text);
        if (isError) {
            arguments.emplace_back(true);
        }
        services().invoke("LogEvent", arguments);
    } else if (services_) {
        services_->LogEvent(text, isError);
    }
}

std::string HostServices::errorLine(const platform::Error& error, std::string_view label) const {
    if (form_ == LineForm::Prefixed) {
        return std::string(label) + " Plugin Error " + std::to_string(error.number()) + ": " +
               error.description();
    }
    return platform::errorLine(error, label);
}

void HostServices::logError(const platform::Error& error, std::string_view label) const {
    logEvent(errorLine(error, label), flag_ == ErrorFlag::Set);
}

void HostServices::logFailure(const std::exception_ptr& failure, std::string_view label) const {
    try {
        logError(platform::errorFrom(failure, std::string(label)), label);
    } catch (...) {
        // The event log is the only place an error line can go; a late-bound caller hears
        // that it failed.
        if (binding_ == Binding::Late) {
            throw;
        }
    }
}

}  // namespace zalvo::plugin
