#pragma once
// "Address Book": the user's correspondents, each a name and an address,
// from which the recipient of a voice message or a page is picked. The
// window is made once and only hidden and shown again; the book is read at
// its first showing and written whole at each change. A chosen address
// waits in ClientContext::strPickedAddress for the asking window.

#include "addressbook/AddressBookFile.h"

#include <QStringList>
#include <QWidget>

class ClientContext;
class ClientWindows;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class FrmAddresses : public QWidget {
    Q_OBJECT
public:
    FrmAddresses(ClientContext& ctx, ClientWindows& windows);

    // Shows the book, not modal; when it is already shown it comes to the
    // front. The pager opens it this way.
    void open();
    // The main window opens it on the button-down of cmdAddresses; while it
    // is open the recipient prompt leaves the focus alone.
    void openFromMainWindow();

    // Controls
    QListWidget* lbAddresses;
    QPushButton* cmdAdd;
    QPushButton* cmdDelete;
    QPushButton* cmdClose;
    QLabel* Label1;
    QLineEdit* txtName;
    QLabel* Label2;
    QLineEdit* txtAddress;
    QLabel* Label3;

    // The book in order; row i of lbAddresses shows entry i.
    QStringList strBookEntry;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void load();
    void add();
    void deleteSelected();
    void choose();
    void closeBook();
    void save();
    void showEntries();
    int selectedRow() const;
    void backToMainWindow();

    ClientContext& m_ctx;
    ClientWindows& m_windows;
    AddressBookFile m_file;
    bool m_loaded = false;
    // A book that could not be read is never replaced by what is in memory.
    bool m_loadFailed = false;
};
