#pragma once
// The running server as the control window sees it.

#include "core/server_control.h"

namespace zalvo::server {

class Server;

class ServerControlImpl : public ServerControl {
  public:
    explicit ServerControlImpl(Server& server) : server_(server) {}

    std::vector<SiteView> sites() const override;
    std::vector<std::string> pluginNames() const override;
    void showOptions(size_t index) override;
    bool isOnline() const override;
    void goOffline() override;
    void goOnline() override;
    std::vector<EventLine> eventLines() const override;
    void onEventLine(std::function<void(const EventLine&)> callback) override;
    void logError(const std::string& text) override;
    void requestStop() override;

  private:
    Server& server_;
};

}  // namespace zalvo::server
