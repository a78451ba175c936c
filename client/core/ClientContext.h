#pragma once
// The program-wide values that the client's windows share, the program
// folder and server settings, and the windows themselves (each made at its
// first showing). One context per running client, so a test can run two
// clients in one process.

#include "core/OperatorSettings.h"
#include "core/PrivateLinks.h"
#include "core/ProgramFolder.h"
#include "core/ServerSettings.h"

#include <QPointer>
#include <QString>
#include <functional>

class FrmAddresses;
class FrmClient;
class FrmConerr;
class FrmPager;
class FrmSave;
class FrmPhoto;

class ClientContext {
public:
    explicit ClientContext(ProgramFolder folder);
    ~ClientContext();
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    ProgramFolder folder;
    ServerSettings server;
    OperatorSettings operatorSettings;
    PrivateLinks privateLinks;

    // The check of the voice-mail server's certificate for a connect to it:
    // none on plain links.
    SocketControl::PeerCheck serverCheck() const;

    QString strYourEmail;     // the user's own address; empty until stored
    QString strPickedAddress; // chosen in the address book, not yet taken
    bool blnAddressBookOpen = false;
    bool blnPagerMode = false;
    bool blnBackFromPager = false;

    // Ends the program at once. The default ends the process; tests replace it.
    std::function<void()> endProgram;
    bool ended = false;

    // Windows, made at first use and kept until the program ends.
    FrmClient& frmClient();
    FrmConerr& frmConerr();
    FrmSave& frmSave();
    FrmAddresses& frmAddresses();
    FrmPhoto& frmPhoto();

    bool hasFrmClient() const { return !m_frmClient.isNull(); }
    bool photoVisible() const;

    // The pager window is made when it is first shown and unloaded (deleted)
    // when the user goes back to voice mail; null while not loaded.
    void showPager();
    void unloadPager();
    FrmPager* frmPager() const;

private:
    QPointer<FrmClient> m_frmClient;
    QPointer<FrmConerr> m_frmConerr;
    QPointer<FrmPager> m_frmPager;
    QPointer<FrmSave> m_frmSave;
    QPointer<FrmAddresses> m_frmAddresses;
    QPointer<FrmPhoto> m_frmPhoto;
};
