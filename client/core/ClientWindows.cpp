#include "ClientWindows.h"

#include "addressbook/FrmAddresses.h"
#include "audio/FrmSave.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"
#include "core/FrmConerr.h"
#include "pager/FrmPager.h"
#include "side/FrmPhoto.h"

ClientWindows::ClientWindows(ClientContext& ctx) : m_ctx(ctx) {}

ClientWindows::~ClientWindows()
{
    delete m_frmPager.data();
    delete m_frmSave.data();
    delete m_frmAddresses.data();
    delete m_frmPhoto.data();
    delete m_frmConerr.data();
    delete m_frmClient.data();
}

FrmClient& ClientWindows::frmClient()
{
    if (!m_frmClient) m_frmClient = new FrmClient(m_ctx, *this);
    return *m_frmClient;
}

FrmConerr& ClientWindows::frmConerr()
{
    if (!m_frmConerr) m_frmConerr = new FrmConerr(m_ctx);
    return *m_frmConerr;
}

FrmAddresses& ClientWindows::frmAddresses()
{
    if (!m_frmAddresses) m_frmAddresses = new FrmAddresses(m_ctx, *this);
    return *m_frmAddresses;
}

FrmSave& ClientWindows::frmSave()
{
    if (!m_frmSave) m_frmSave = new FrmSave(m_ctx, *this);
    return *m_frmSave;
}

FrmPhoto& ClientWindows::frmPhoto()
{
    if (!m_frmPhoto) m_frmPhoto = new FrmPhoto(m_ctx);
    return *m_frmPhoto;
}

bool ClientWindows::photoVisible() const
{
    return m_frmPhoto && m_frmPhoto->isVisible();
}

void ClientWindows::showPager()
{
    if (!m_frmPager) m_frmPager = new FrmPager(m_ctx, *this);
    m_frmPager->show();
}

FrmPager* ClientWindows::frmPager() const
{
    return m_frmPager.data();
}

void ClientWindows::unloadPager()
{
    FrmPager* pager = m_frmPager.data();
    if (!pager) return;
    m_frmPager = nullptr;
    // Its links close now, so a new pager can listen at once; the window
    // itself goes once no handler is letting events run any more, as this
    // may run while one of its own handlers waits for a prompt.
    pager->unload();
    events::destroyLater(pager);
}
