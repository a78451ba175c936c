#include "FrmAddresses.h"

#include "core/ClientContext.h"
#include "core/ClientWindows.h"
#include "core/FrmClient.h"
#include "core/Twips.h"
#include "core/Ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

FrmAddresses::FrmAddresses(ClientContext& ctx, ClientWindows& windows)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_ctx(ctx),
      m_windows(windows), m_file(ctx.folder.file(ProgramFolder::AddressBookFile))
{
    setObjectName(QStringLiteral("frmAddresses"));
    setWindowTitle(QStringLiteral("Address Book"));
    ui::useDesignFont(this);
    setFixedSize(twips(5775), twips(3210));
    move(twips(1980), twips(1935));

    lbAddresses = placed(new QListWidget(this), "lbAddresses", 0, 0, 4692, 1968);
    cmdAdd = placed(new QPushButton(QStringLiteral("Add"), this), "cmdAdd", 4800, 240, 855, 375);
    cmdDelete =
        placed(new QPushButton(QStringLiteral("Delete"), this), "cmdDelete", 4800, 840, 855, 375);
    cmdClose =
        placed(new QPushButton(QStringLiteral("Close"), this), "cmdClose", 4800, 1440, 855, 375);
    Label1 =
        placed(new QLabel(QStringLiteral("Name of User"), this), "Label1", 120, 2160, 2175, 255);
    txtName = placed(new QLineEdit(this), "txtName", 120, 2400, 2175, 285);
    Label2 = placed(new QLabel(QStringLiteral("Full Email Address"), this), "Label2", 2400, 2160,
                    3255, 255);
    txtAddress = placed(new QLineEdit(this), "txtAddress", 2400, 2400, 3255, 285);
    Label3 = placed(new QLabel(QStringLiteral("Remember to check for updates at ") +
                                   ctx.operatorSettings.webAddress,
                               this),
                    "Label3", 120, 2880, 5535, 255);
    ui::setTextColour(Label3, QColor(128, 0, 0));

    setTabOrder(txtName, txtAddress);
    setTabOrder(txtAddress, lbAddresses);
    setTabOrder(lbAddresses, cmdAdd);
    setTabOrder(cmdAdd, cmdDelete);
    setTabOrder(cmdDelete, cmdClose);

    connect(cmdAdd, &QPushButton::clicked, this, [this] { add(); });
    ui::onEnterKey(txtAddress, [this] { add(); });
    ui::onEnterKey(txtName, [this] { txtAddress->setFocus(); });
    connect(cmdDelete, &QPushButton::clicked, this, [this] { deleteSelected(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { closeBook(); });
    // Any double-click on the list chooses the selected row, as on a row.
    ui::onMouse(lbAddresses->viewport(), QEvent::MouseButtonDblClick, [this] { choose(); });
}

void FrmAddresses::open()
{
    show();
    raise();
    activateWindow();
}

void FrmAddresses::openFromMainWindow()
{
    m_ctx.blnAddressBookOpen = true;
    open();
}

void FrmAddresses::showEvent(QShowEvent* e)
{
    if (!m_loaded) {
        m_loaded = true;
        load();
    }
    QWidget::showEvent(e);
}

void FrmAddresses::closeEvent(QCloseEvent* e)
{
    // The book is left through Close or by choosing an entry only, which
    // keep the program-wide flags in step; a close request is refused.
    e->ignore();
}

void FrmAddresses::load()
{
    const std::optional<QStringList> entries = m_file.read();
    if (!entries) {
        m_loadFailed = true;
        QApplication::beep();
        return;
    }
    strBookEntry = *entries;
    showEntries();
}

void FrmAddresses::add()
{
    // A pasted line ends with its line break, which the box does not show.
    const QString address = AddressBookFile::withoutLineBreaks(txtAddress->text());
    if (address.isEmpty()) return;
    const QString entry =
        AddressBookFile::entry(AddressBookFile::withoutLineBreaks(txtName->text()), address);
    // A full book, or text the file would store as something else, is
    // refused where the user sees it; the typed text stays for correction.
    if (strBookEntry.size() >= AddressBookFile::MaxEntries || !AddressBookFile::storable(entry)) {
        QApplication::beep();
        return;
    }
    strBookEntry << entry;
    lbAddresses->addItem(entry);
    txtAddress->clear();
    txtName->clear();
    txtName->setFocus();
    save();
}

void FrmAddresses::deleteSelected()
{
    const int row = selectedRow();
    if (row < 0) return;
    strBookEntry.removeAt(row);
    showEntries();
    save();
}

void FrmAddresses::choose()
{
    const int row = selectedRow();
    if (row < 0) return;
    m_ctx.strPickedAddress = AddressBookFile::addressOf(strBookEntry.at(row));
    hide();
    backToMainWindow();
}

void FrmAddresses::closeBook()
{
    m_ctx.blnAddressBookOpen = false;
    save();
    hide();
    backToMainWindow();
}

void FrmAddresses::save()
{
    // Each change is written at once, not only at Close: the book is left
    // as often by choosing an entry, and the program may end (its Close,
    // the end of the session) while the book was never closed.
    if (m_loadFailed) {
        QApplication::beep();
        return;
    }
    // An emptied book is written as an empty file, so the deletions stick;
    // a book that never had a file makes none.
    if (strBookEntry.isEmpty() && !m_file.exists()) return;
    if (!m_file.write(strBookEntry)) QApplication::beep();
}

void FrmAddresses::showEntries()
{
    lbAddresses->clear();
    lbAddresses->addItems(strBookEntry);
}

int FrmAddresses::selectedRow() const
{
    const QList<QListWidgetItem*> selected = lbAddresses->selectedItems();
    return selected.isEmpty() ? -1 : lbAddresses->row(selected.first());
}

void FrmAddresses::backToMainWindow()
{
    if (m_ctx.blnPagerMode) return;
    FrmClient& main = m_windows.frmClient();
    main.show();
    main.raise();
    main.activateWindow();
}
