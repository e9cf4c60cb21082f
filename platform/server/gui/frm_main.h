#pragma once
// frmMain: the server's control window. It shows the sites (a click opens one in the
// desktop's browser), the plugins each with an Options button, a button that takes the
// server offline and online again, and the event log as it grows. Closing it stops the
// server.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "core/server_control.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QUrl;

namespace zalvo::gui {

class frmMain : public QWidget {
  public:
    // `openUrl` opens a site's address; by default the desktop's browser does.
    explicit frmMain(ServerControl& control, std::function<void(const QUrl&)> openUrl = {});

    QListWidget* lstSites;
    std::vector<QPushButton*> cmdOptions;  // one per plugin, in load order
    QLabel* lblStatus;
    QPushButton* cmdOnline;
    QListWidget* lstLog;

    void Form_Load();
    void lstSites_Click(QListWidgetItem* item);
    void cmdOptions_Click(size_t index);
    void cmdOnline_Click();

  protected:
    // Form_Unload: closing the window stops the server.
    void closeEvent(QCloseEvent* event) override;

  private:
    void addEventLine(const EventLine& line);
    void showOnlineState();
    void showSites();
    // Logs a failure and shows it in a message box.
    void report(const std::string& text);

    ServerControl& control_;
    std::function<void(const QUrl&)> openUrl_;
    std::vector<std::string> pluginNames_;
    uint64_t lastSequence_ = 0;  // of the last event line shown
};

}  // namespace zalvo::gui
