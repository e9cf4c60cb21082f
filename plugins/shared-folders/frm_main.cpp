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

frmMain::frmMain()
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
      rowTimer_(new QTimer(this)) {
    ui::setClientSize(this, 480, 472);

    // The heading band.
    ui::place(Shape1, 0, 0, 480, 56);
    Shape1->setAutoFillBackground(true);
    QPalette band = Shape1->palette();
    band.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xFF));
    Shape1->setPalette(band);
    Shape1->setFrameShape(QFrame::NoFrame);
    Shape1->lower();
    ui::place(Image1, 12, 12, 32, 32);
    Image1->setPixmap(folderPicture());
    ui::place(Label4, 56, 10, 400, 22);
    QFont heading = ui::windowFont("Arial", 12);
    heading.setBold(true);
    Label4->setFont(heading);
    ui::place(Label7, 56, 34, 400, 14);

    ui::place(Label5, 12, 66, 456, 28);
    Label5->setWordWrap(true);
    ui::place(Label8, 12, 100, 200, 14);
    QFont bold = font();
    bold.setBold(true);
    Label8->setFont(bold);

    ui::place(lstFolders, 12, 118, 372, 150);
    lstFolders->setColumnCount(4);
    lstFolders->setHeaderLabels({"Folder", "Friendly Name", "Hits", "Last Hit"});
    lstFolders->setRootIsDecorated(false);
    lstFolders->setUniformRowHeights(true);
    lstFolders->setAllColumnsShowFocus(true);
    lstFolders->setSelectionMode(QAbstractItemView::SingleSelection);
    lstFolders->setColumnWidth(0, 120);
    lstFolders->setColumnWidth(1, 90);
    lstFolders->setColumnWidth(2, 40);
    ui::place(cmdAdd, 392, 118, 76, 25);
    ui::place(cmdRemove, 392, 150, 76, 25);
    cmdAdd->setIcon(imgButtons[0]);
    cmdRemove->setIcon(imgButtons[1]);

    ui::place(Frame1, 12, 280, 456, 180);
    ui::place(Label2, 12, 26, 100, 14);
    ui::place(cboSites, 120, 22, 220, 22);
    ui::place(Label1, 12, 56, 100, 14);
    ui::place(txtCompName, 120, 52, 220, 22);
    ui::place(Label9, 12, 88, 430, 14);
    ui::place(Label3, 12, 116, 100, 14);
    ui::place(txtUser, 120, 112, 160, 22);
    ui::place(Label6, 12, 146, 100, 14);
    ui::place(txtPass, 120, 142, 160, 22);
    txtPass->setEchoMode(QLineEdit::Password);
    // Each character typed shows as "*".
    txtPass->setStyleSheet("lineedit-password-character: 42");
    txtPass->setToolTip(
        "Type a new password to replace the one set; left empty, the password "
        "stays as it is.");
    ui::place(Image2, 300, 122, 32, 32);
    Image2->setPixmap(padlockPicture());

    setTabOrder(lstFolders, cmdAdd);
    setTabOrder(cmdAdd, cmdRemove);
    setTabOrder(cmdRemove, cboSites);
    setTabOrder(cboSites, txtCompName);
    setTabOrder(txtCompName, txtUser);
    setTabOrder(txtUser, txtPass);

    rowTimer_->setSingleShot(true);
    rowTimer_->setInterval(100);
    connect(rowTimer_, &QTimer::timeout, this, [this] { writePendingRows(); });
    // Kept as plain text too: a request's pass reads it and touches no Qt object.
    connect(txtCompName, &QLineEdit::textChanged, this,
            [this](const QString& now) { compName_ = now.toStdString(); });

    onClick(cmdAdd, &frmMain::cmdAdd_Click);
    onClick(cmdRemove, &frmMain::cmdRemove_Click);
    on(cboSites, &QComboBox::currentIndexChanged, [this] { cboSites_Click(); });
}

void frmMain::Form_Load() {
    RefreshFolderList();
}

void frmMain::cboSites_Click() {
    modMain::siteChosen(cboSites->currentIndex(), cboSites->currentText().toStdString());
}

void frmMain::cmdAdd_Click() {
    std::string path = ui::dialogs().BrowseForFolder(this, "Add Folder");
    if (path.empty()) {
        return;
    }
    std::string name =
        ui::dialogs().inputBox("Enter a friendly name to help you remember it.\re.g. My Documents",
                               "Enter Name", modMain::friendlyNameOf(path));
    if (name.empty()) {
        return;
    }
    modMain::addFolder(path, name);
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
    modMain::removeFolder(static_cast<int16_t>(k));
    RefreshFolderList();
}

void frmMain::RefreshFolderList() {
    lstFolders->clear();
    pendingRows_.clear();
    rowCount_ = 0;
    const int16_t n = modMain::folderCount();
    for (int16_t i = 1; i <= n; ++i) {
        const VirtualFolder& v = modMain::VF[static_cast<size_t>(i)];
        auto* row = new QTreeWidgetItem(lstFolders);
        row->setText(0, q(v.Path));
        row->setText(1, q(v.Name));
        rowCount_ = i;
        modMain::RefreshFolderRow(i);
    }
    // The new list is whole at once.
    writePendingRows();
}

void frmMain::clearSites() {
    cboSites->clear();
}

void frmMain::addSite(const std::string& name) {
    cboSites->addItem(q(name));
}

int frmMain::siteCount() const {
    return cboSites->count();
}

void frmMain::selectSite(int position) {
    cboSites->setCurrentIndex(position);
    // Choosing the entry already chosen changes nothing in the list, and still counts.
    cboSites_Click();
}

int frmMain::selectedSite() const {
    return cboSites->currentIndex();
}

std::string frmMain::siteName(int position) const {
    return cboSites->itemText(position).toStdString();
}

QLineEdit* frmMain::textBox(TextBox box) const {
    switch (box) {
        case TextBox::CompName:
            return txtCompName;
        case TextBox::User:
            return txtUser;
        case TextBox::Pass:
            break;
    }
    return txtPass;
}

std::string frmMain::text(TextBox box) const {
    if (box == TextBox::CompName) {
        return compName_;
    }
    if (box == TextBox::Pass && txtPass->text().isEmpty()) {
        return storedPassword_;
    }
    return textBox(box)->text().toStdString();
}

void frmMain::setText(TextBox box, const std::string& value) {
    if (box != TextBox::Pass) {
        textBox(box)->setText(q(value));
        return;
    }
    // A password the program sets is kept out of sight; the box empties and says whether
    // one is set.
    storedPassword_ = value;
    txtPass->clear();
    txtPass->setPlaceholderText(value.empty() ? QString() : QStringLiteral("A password is set"));
}

void frmMain::setFolderRow(int16_t row, const std::string& hits, const std::string& lastHit) {
    if (row < 1 || row > rowCount_) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "RefreshFolderRow");
    }
    PendingRow& pending = pendingRows_[row];
    pending.hits = hits;
    pending.lastHit = lastHit;
    // Called from requests' passes too, off the window's thread: while the window shows, the
    // list is reached through one queued call, which starts the timer there; the rows are
    // written when it runs out, or when the window is shown.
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
    for (const auto& [row, pending] : pendingRows_) {
        if (QTreeWidgetItem* item = lstFolders->topLevelItem(row - 1)) {
            item->setText(2, q(pending.hits));
            item->setText(3, q(pending.lastHit));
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
    Form::hideEvent(event);
}

frmMain& loadMainForm() {
    // Without a QApplication (a host without a user interface) no window can be made, and
    // Tovrek's values live in its window.
    ui::requireWindows("frmMain");
    // Loaded for the life of the library: never deleted.
    static QPointer<frmMain> form;
    if (form.isNull()) {
        form = new frmMain();
    }
    return *form;
}

void showMainForm() {
    ui::requireWindows("ShowOptions");
    ui::showModalKept(loadMainForm());
}

}  // namespace tovrek
