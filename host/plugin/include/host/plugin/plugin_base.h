#pragma once
// PluginBase: an IZalvo whose operations do nothing and succeed. A plugin's class derives
// from it and overrides the operations it handles; queryInterface answers IID_IZalvo.

#include <cstdint>
#include <memory>
#include <string>

#include "host/izalvo.h"

namespace zalvo::plugin {

class PluginBase : public IZalvo {
  public:
    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override;

    void GoOnline() override {}
    void GoOffline() override {}
    void NewReq(std::string& /*Resource*/, std::string& /*Source*/, std::string& /*siteName*/,
                std::string& /*ActualPath*/, int16_t& /*ReqType*/, Bytes& /*tByte*/,
                int32_t& /*Status*/) override {}
    void ShutDown() override {}
    void ShowOptions() override {}
    void requestReply(std::string& /*Identifier*/, bool& /*bComplete*/, Bytes& /*Data*/,
                      std::string& /*Header*/) override {}
};

}  // namespace zalvo::plugin
