#include "frm_main.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

#include "platform/errors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace zalvo::gui {

namespace ui = platform::ui;

namespace {

constexpr const char* kCaption = "Zalvo";
constexpr int kUrlRole = Qt::UserRole;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The event-log form of a failure: "Error <number>: <description> [<plugin>]".
std::string describeFailure(const std::exception_ptr& failure, const std::string& where) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::Error& e) {
        return platform::errorLine(e, where);
    } catch (const std::exception& e) {
        return std::string("Error: ") + e.what() + " [" + where + "]";
    } catch (...) {
        return "Error: unknown failure [" + where + "]";
    }
}

}  // namespace

frmMain::frmMain(ServerControl& control, std::function<void(const QUrl&)> openUrl)
    : lstSites(new QListWidget),
      lblStatus(new QLabel),
      cmdOnline(new QPushButton),
      lstLog(new QListWidget),
      control_(control),
      openUrl_(std::move(openUrl)) {
    if (!openUrl_) {
        openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    }
    setObjectName("frmMain");
    setWindowTitle(kCaption);
    setFont(ui::windowFont());
    resize(560, 520);

    lstSites->setObjectName("lstSites");
    lblStatus->setObjectName("lblStatus");
    cmdOnline->setObjectName("cmdOnline");
    lstLog->setObjectName("lstLog");
    lstSites->setMaximumHeight(90);
    lstLog->setUniformItemSizes(true);
    lstLog->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto* sitesFrame = new QGroupBox("Sites");
    auto* sitesLayout = new QVBoxLayout(sitesFrame);
    sitesLayout->addWidget(lstSites);

    auto* pluginsFrame = new QGroupBox("Plugins");
    auto* pluginsLayout = new QGridLayout(pluginsFrame);
    pluginsLayout->setColumnStretch(0, 1);

    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(lblStatus, 1);
    serverRow->addWidget(cmdOnline);

    auto* logFrame = new QGroupBox("Event log");
    auto* logLayout = new QVBoxLayout(logFrame);
    logLayout->addWidget(lstLog);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sitesFrame);
    layout->addWidget(pluginsFrame);
    layout->addLayout(serverRow);
    layout->addWidget(logFrame, 1);

    pluginNames_ = control_.pluginNames();
    for (size_t i = 0; i < pluginNames_.size(); ++i) {
        auto* name = new QLabel(q(pluginNames_[i]));
        name->setObjectName(QString("lblPlugin_%1").arg(i));
        auto* options = new QPushButton("Options...");
        options->setObjectName(QString("cmdOptions_%1").arg(i));
        pluginsLayout->addWidget(name, static_cast<int>(i), 0);
        pluginsLayout->addWidget(options, static_cast<int>(i), 1);
        cmdOptions.push_back(options);
        connect(options, &QPushButton::clicked, this, [this, i] { cmdOptions_Click(i); });
    }
    if (pluginNames_.empty()) {
        pluginsLayout->addWidget(new QLabel("No plugins are loaded."), 0, 0);
    }

    connect(lstSites, &QListWidget::itemClicked, this, &frmMain::lstSites_Click);
    connect(lstSites, &QListWidget::itemActivated, this, &frmMain::lstSites_Click);
    connect(cmdOnline, &QPushButton::clicked, this, &frmMain::cmdOnline_Click);

    Form_Load();
}

void frmMain::showSites() {
    const std::vector<SiteView> sites = control_.sites();
    bool same = static_cast<size_t>(lstSites->count()) == sites.size();
    for (size_t i = 0; same && i < sites.size(); ++i) {
        same = lstSites->item(static_cast<int>(i))->data(kUrlRole).toString() == q(sites[i].url) &&
               lstSites->item(static_cast<int>(i))->text().startsWith(q(sites[i].name + "    "));
    }
    if (same) {
        return;
    }
    lstSites->clear();
    for (const auto& site : sites) {
        auto* item = new QListWidgetItem(q(site.name + "    " + site.url), lstSites);
        item->setData(kUrlRole, q(site.url));
        item->setToolTip("Open " + q(site.url) + " in the browser");
    }
}

void frmMain::Form_Load() {
    lstSites->clear();
    showSites();
    lstLog->clear();
    lastSequence_ = 0;
    for (const auto& line : control_.eventLines()) {
        addEventLine(line);
    }
    // The window may go before the server does: the callback must not outlive it.
    QPointer<frmMain> self(this);
    control_.onEventLine([self](const EventLine& line) {
        if (self) {
            self->addEventLine(line);
            // A reload may have moved, added or removed sites; it says so in the log.
            self->showSites();
        }
    });
    showOnlineState();
}

void frmMain::lstSites_Click(QListWidgetItem* item) {
    if (item != nullptr) {
        openUrl_(QUrl(item->data(kUrlRole).toString()));
    }
}

void frmMain::cmdOptions_Click(size_t index) {
    try {
        control_.showOptions(index);
    } catch (...) {
        std::string name = index < pluginNames_.size() ? pluginNames_[index] : "Options";
        report(describeFailure(std::current_exception(), name));
    }
}

void frmMain::cmdOnline_Click() {
    const bool online = control_.isOnline();
    try {
        if (online) {
            control_.goOffline();
        } else {
            control_.goOnline();
        }
    } catch (...) {
        report(describeFailure(std::current_exception(), online ? "GoOffline" : "GoOnline"));
    }
    showOnlineState();
}

void frmMain::closeEvent(QCloseEvent* event) {
    event->accept();
    control_.requestStop();
}

void frmMain::addEventLine(const EventLine& line) {
    // A line written while the window subscribed comes both with the lines so far and
    // through the callback.
    if (line.sequence <= lastSequence_) {
        return;
    }
    lastSequence_ = line.sequence;
    // Follow new lines unless the user has scrolled up to read older ones.
    QScrollBar* bar = lstLog->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    auto* item = new QListWidgetItem(q(line.text), lstLog);
    if (line.isError) {
        item->setForeground(QColor(192, 0, 0));
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        item->setData(Qt::AccessibleDescriptionRole, "error");
    }
    if (atEnd) {
        lstLog->scrollToBottom();
    }
}

void frmMain::showOnlineState() {
    const bool online = control_.isOnline();
    lblStatus->setText(online ? "The server is online." : "The server is offline.");
    cmdOnline->setText(online ? "Go &Offline" : "Go &Online");
}

void frmMain::report(const std::string& text) {
    control_.logError(text);
    try {
        ui::dialogs().messageBox(text, kCaption, ui::MessageButtons::Ok,
                                 ui::MessageIcon::Exclamation);
    } catch (...) {
        // The failure is in the event log already; a message box that cannot be shown must
        // not take the server down with it.
    }
}

}  // namespace zalvo::gui
