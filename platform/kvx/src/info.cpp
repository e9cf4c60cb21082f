#include "kvx/info.h"

namespace kvx {
namespace {

class Info final : public IKVXInfo {
  public:
    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override {
        return iid == IID_KVXInfo ? shared_from_this() : nullptr;
    }
    std::string Version() override { return kVersion; }
};

}  // namespace

std::shared_ptr<IKVXInfo> newInfo() {
    return std::make_shared<Info>();
}

}  // namespace kvx
