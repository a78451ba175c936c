#pragma once
// The client's windows, each made at its first showing and kept until the
// program ends (the pager's is unloaded when the user goes back to voice
// mail). Each window is given the program-wide values and this registry,
// through which it reaches the others.

#include <QPointer>

class ClientContext;
class FrmAddresses;
class FrmClient;
class FrmConerr;
class FrmPager;
class FrmPhoto;
class FrmSave;

class ClientWindows {
public:
    explicit ClientWindows(ClientContext& ctx);
    // Deletes the windows that are loaded; before the context goes, which
    // they use.
    ~ClientWindows();
    ClientWindows(const ClientWindows&) = delete;
    ClientWindows& operator=(const ClientWindows&) = delete;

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
    ClientContext& m_ctx;
    QPointer<FrmClient> m_frmClient;
    QPointer<FrmConerr> m_frmConerr;
    QPointer<FrmPager> m_frmPager;
    QPointer<FrmSave> m_frmSave;
    QPointer<FrmAddresses> m_frmAddresses;
    QPointer<FrmPhoto> m_frmPhoto;
};
