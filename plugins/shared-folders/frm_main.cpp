#include "frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include "mod_main.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window.h"

namespace tovrek {

namespace ui = platform::ui;

namespace {

using platform::ui::named;

constexpr const char* kCaption = "Tovrek";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The picture beside the heading: the folder icon of the welcome page, enlarged.
QPixmap folderPicture() {
    QPixmap icon;
    icon.load(q(platform::joinPath(modMain::libraryFolder(), modMain::kFolderIcon)));
    if (icon.isNull()) {
        icon = QPixmap(16, 16);
        icon.fill(QColor(0xF0, 0xC8, 0x50));
    }
    return icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::FastTransformation);
}

// The picture beside the login: a padlock.
QPixmap padlockPicture() {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x60, 0x60, 0x68), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(9, 3, 14, 16), 0, 180 * 16);
    painter.drawLine(QPointF(9, 11), QPointF(9, 15));
    painter.drawLine(QPointF(23, 11), QPointF(23, 15));
    painter.setPen(QPen(QColor(0x80, 0x60, 0x10), 1));
    painter.setBrush(QColor(0xE8, 0xB8, 0x30));
    painter.drawRoundedRect(QRectF(5.5, 14.5, 21, 15), 2, 2);
    painter.setBrush(QColor(0x50, 0x38, 0x08));
    painter.drawEllipse(QRectF(14, 19, 4, 4));
    painter.drawRect(QRectF(15.25, 22, 1.5, 4));
    return picture;
}

// The pictures of the Add and Remove buttons: a plus and a minus.
std::vector<QIcon> buttonPictures() {
    std::vector<QIcon> icons;
    for (bool plus : {true, false}) {
        QPixmap picture(12, 12);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setPen(QPen(plus ? QColor(0x20, 0x80, 0x30) : QColor(0xB0, 0x30, 0x20), 2));
        painter.drawLine(2, 6, 10, 6);
        if (plus) {
            painter.drawLine(6, 2, 6, 10);
        }
        icons.emplace_back(picture);
    }
    return icons;
}

}  // namespace

frmMain::frmMain(modMain& module)
    : Form("frmMain", kCaption),
      Label4(named(new QLabel("Welcome to Tovrek", this), "Label4")),
      Label7(named(new QLabel("Access your files when away from your computer", this), "Label7")),
      Label5(named(new QLabel("Add the folders on your computer that you would like to make "
                              "available to you remotely.",
                              this),
                   "Label5")),
      Label8(named(new QLabel("Choose Folders", this), "Label8")),
      lstFolders(named(new QTreeWidget(this), "lstFolders")),
      cmdAdd(named(new QPushButton("&Add", this), "cmdAdd")),
      cmdRemove(named(new QPushButton("&Remove", this), "cmdRemove")),
      Frame1(named(new QGroupBox("Settings", this), "Frame1")),
      Label2(named(new QLabel("Use Site:", Frame1), "Label2")),
      cboSites(named(new QComboBox(Frame1), "cboSites")),
      Label1(named(new QLabel("Computer Name:", Frame1), "Label1")),
      txtCompName(named(new QLineEdit(Frame1), "txtCompName")),
      Label9(named(new QLabel("Enter a User Name and Password so only you have access.", Frame1),
                   "Label9")),
      Label3(named(new QLabel("User Name:", Frame1), "Label3")),
      txtUser(named(new QLineEdit(Frame1), "txtUser")),
      Label6(named(new QLabel("Password:", Frame1), "Label6")),
      txtPass(named(new QLineEdit(Frame1), "txtPass")),
      Image1(named(new QLabel(this), "Image1")),
      Image2(named(new QLabel(Frame1), "Image2")),
      Shape1(named(new QFrame(this), "Shape1")),
      imgButtons(buttonPictures()),
      module_(module),
      rowTimer_(new QTimer(this)) {
    ui::setClientSize(this, 480, 472);
    // Places in the window, then places in Frame1.
    ui::placeControls(this, {
                                {"Shape1", 0, 0, 480, 56},  // the band behind the heading
                                {"Image1", 12, 12, 32, 32},
                                {"Label4", 56, 10, 400, 22},
                                {"Label7", 56, 34, 400, 14},
                                {"Label5", 12, 66, 456, 28},
                                {"Label8", 12, 100, 200, 14},
                                {"lstFolders", 12, 118, 372, 150},
                                {"cmdAdd", 392, 118, 76, 25},
                                {"cmdRemove", 392, 150, 76, 25},
                                {"Frame1", 12, 280, 456, 180},
                            });
    ui::placeControls(Frame1, {
                                  {"Label2", 12, 26, 100, 14},
                                  {"cboSites", 120, 22, 220, 22},
                                  {"Label1", 12, 56, 100, 14},
                                  {"txtCompName", 120, 52, 220, 22},
                                  {"Label9", 12, 88, 430, 14},
                                  {"Label3", 12, 116, 100, 14},
                                  {"txtUser", 120, 112, 160, 22},
                                  {"Label6", 12, 146, 100, 14},
                                  {"txtPass", 120, 142, 160, 22},
                                  {"Image2", 300, 122, 32, 32},
                              });
    // The order Tab visits the controls in.
    QWidget* const order[] = {lstFolders,  cmdAdd,  cmdRemove, cboSites,
                              txtCompName, txtUser, txtPass};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        setTabOrder(order[i], order[i + 1]);
    }

    // The heading: a white band behind the folder picture and a bold heading.
    Shape1->setAutoFillBackground(true);
    QPalette band = Shape1->palette();
    band.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xFF));
    Shape1->setPalette(band);
    Shape1->setFrameShape(QFrame::NoFrame);
    Shape1->lower();
    Image1->setPixmap(folderPicture());
    QFont heading = ui::windowFont("Arial", 12);
    heading.setBold(true);
    Label4->setFont(heading);
    Label5->setWordWrap(true);
    QFont bold = font();
    bold.setBold(true);
    Label8->setFont(bold);

    lstFolders->setColumnCount(4);
    lstFolders->setHeaderLabels({"Folder", "Friendly Name", "Hits", "Last Hit"});
    lstFolders->setRootIsDecorated(false);
    lstFolders->setUniformRowHeights(true);
    lstFolders->setAllColumnsShowFocus(true);
    lstFolders->setSelectionMode(QAbstractItemView::SingleSelection);
    lstFolders->setColumnWidth(0, 120);
    lstFolders->setColumnWidth(1, 90);
    lstFolders->setColumnWidth(2, 40);
    cmdAdd->setIcon(imgButtons[0]);
    cmdRemove->setIcon(imgButtons[1]);

    txtPass->setEchoMode(QLineEdit::Password);
    // Each character typed shows as "*".
    txtPass->setStyleSheet("lineedit-password-character: 42");
    txtPass->setToolTip(
        "Type a new password to replace the one set; left empty, the password "
        "stays as it is.");
    Image2->setPixmap(padlockPicture());

    // Named so that tests can wait for the rows it writes.
    rowTimer_->setObjectName("rowTimer");
    rowTimer_->setSingleShot(true);
    rowTimer_->setInterval(100);
    connect(rowTimer_, &QTimer::timeout, this, [this] { writePendingRows(); });

    onClick(cmdAdd, &frmMain::cmdAdd_Click);
    onClick(cmdRemove, &frmMain::cmdRemove_Click);
    on(cboSites, &QComboBox::currentIndexChanged, [this] {
        if (!loading_) {
            cboSites_Click();
        }
    });
    on(txtCompName, &QLineEdit::textChanged,
       [this] { textChanged(&Config::CompName, txtCompName); });
    on(txtUser, &QLineEdit::textChanged, [this] { textChanged(&Config::User, txtUser); });
    on(txtPass, &QLineEdit::textChanged, [this] { passwordChanged(); });
}

void frmMain::Form_Load() {
    RefreshFolderList();
}

void frmMain::load(const Config& config, const std::vector<std::string>& sites) {
    edit_ = ConfigEdit(config);
    storedPass_ = config.Pass;
    // The counts are the configuration's now.
    pendingRows_.clear();
    {
        // Filling the controls is not a change of the user's: nothing is handed back.
        loading_ = true;
        cboSites->clear();
        for (const std::string& site : sites) {
            cboSites->addItem(q(site));
        }
        cboSites->setCurrentIndex(config.SiteNo);
        txtCompName->setText(q(config.CompName));
        txtUser->setText(q(config.User));
        // The password set is kept out of sight; the box says whether there is one.
        txtPass->clear();
        txtPass->setPlaceholderText(config.Pass.empty() ? QString()
                                                        : QStringLiteral("A password is set"));
        loading_ = false;
    }
    Form_Load();
}

void frmMain::showOptions(const Config& config, const std::vector<std::string>& sites) {
    ui::requireWindows("ShowOptions");
    if (isVisible()) {
        // Already open further up the call chain: it goes on showing.
        raise();
        activateWindow();
        return;
    }
    load(config, sites);
    ui::showModalKept(*this);
}

void frmMain::commit() {
    module_.applyEdit(edit_);
    // The module's table is the copy's now, with the hits it counted: the rows stay as they
    // are, and the next copy's folders are the module's slots.
    edit_ = ConfigEdit(module_.config());
}

void frmMain::cboSites_Click() {
    edit_.config.SiteNo = static_cast<int16_t>(cboSites->currentIndex());
    commit();
}

void frmMain::textChanged(std::string Config::*value, QLineEdit* box) {
    if (loading_) {
        return;
    }
    edit_.config.*value = box->text().toStdString();
    commit();
}

void frmMain::passwordChanged() {
    if (loading_) {
        return;
    }
    // Exactly what is typed becomes the password; an emptied box gives back the one set.
    if (txtPass->text().isEmpty()) {
        edit_.config.Pass = storedPass_;
    } else {
        setPassword(edit_.config, txtPass->text().toStdString());
    }
    commit();
}

void frmMain::cmdAdd_Click() {
    std::string path = ui::dialogs().BrowseForFolder(this, "Add Folder");
    if (path.empty()) {
        return;
    }
    std::string name =
        ui::dialogs().inputBox("Enter a friendly name to help you remember it.\re.g. My Documents",
                               "Enter Name", friendlyNameOf(path));
    if (name.empty()) {
        return;
    }
    addFolder(edit_, path, name, module_.formatName(name));
    commit();
    RefreshFolderList();
}

void frmMain::cmdRemove_Click() {
    if (lstFolders->topLevelItemCount() == 0) {
        return;
    }
    const auto selected = lstFolders->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    const int k = lstFolders->indexOfTopLevelItem(selected.front()) + 1;
    removeFolder(edit_, static_cast<int16_t>(k));
    commit();
    RefreshFolderList();
}

void frmMain::RefreshFolderList() {
    lstFolders->clear();
    // The rows are written anew from the copy: hits noted for the earlier rows are in it.
    pendingRows_.clear();
    const std::vector<VirtualFolder>& folders = edit_.config.VF;
    for (size_t i = 1; i < folders.size(); ++i) {
        const VirtualFolder& v = folders[i];
        auto* row = new QTreeWidgetItem(lstFolders);
        row->setText(0, q(v.Path));
        row->setText(1, q(v.Name));
        row->setText(2, q(std::to_string(v.Hits)));
        row->setText(3, q(v.LastHit));
    }
}

void frmMain::setFolderRow(int16_t slot, const std::string& hits, const std::string& lastHit) {
    PendingRow& pending = pendingRows_[slot];
    pending.hits = hits;
    pending.lastHit = lastHit;
    if (shown_ && !rowsQueued_) {
        rowsQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!rowTimer_->isActive()) {
                    rowTimer_->start();
                }
            },
            Qt::QueuedConnection);
    }
}

void frmMain::writePendingRows() {
    rowTimer_->stop();
    const size_t rows = edit_.config.VF.size();
    for (const auto& [slot, pending] : pendingRows_) {
        // The row now showing that folder, if the copy still has it.
        for (size_t r = 1; r < edit_.from.size() && r < rows; ++r) {
            if (edit_.from[r] != slot) {
                continue;
            }
            if (QTreeWidgetItem* item = lstFolders->topLevelItem(static_cast<int>(r) - 1)) {
                item->setText(2, q(pending.hits));
                item->setText(3, q(pending.lastHit));
            }
            break;
        }
    }
    pendingRows_.clear();
    rowsQueued_ = false;
}

void frmMain::requestUnload() {
    close();
}

void frmMain::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

void frmMain::showEvent(QShowEvent* event) {
    shown_ = true;
    writePendingRows();
    Form::showEvent(event);
}

void frmMain::hideEvent(QHideEvent* event) {
    shown_ = false;
    // The password typed has been taken; its clear text does not stay in the box.
    if (!txtPass->text().isEmpty()) {
        storedPass_ = edit_.config.Pass;
        loading_ = true;
        txtPass->clear();
        txtPass->setPlaceholderText(QStringLiteral("A password is set"));
        loading_ = false;
    }
    Form::hideEvent(event);
}

}  // namespace tovrek
