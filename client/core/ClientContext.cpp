#include "ClientContext.h"

#include "addressbook/FrmAddresses.h"
#include "audio/FrmSave.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"
#include "core/FrmConerr.h"
#include "pager/FrmPager.h"
#include "side/FrmPhoto.h"

#include <QApplication>

ClientContext::ClientContext(ProgramFolder folder_)
    : folder(std::move(folder_)),
      server(ServerSettings::load(folder.file(ProgramFolder::ServerSettingsFile))),
      operatorSettings(OperatorSettings::load(folder.file(ProgramFolder::ServerSettingsFile))),
      privateLinks(folder)
{
}

ClientContext::~ClientContext()
{
    delete m_frmPager.data();
    delete m_frmSave.data();
    delete m_frmAddresses.data();
    delete m_frmPhoto.data();
    delete m_frmConerr.data();
    delete m_frmClient.data();
}

template <typename W> static W& makeOnce(QPointer<W>& slot, ClientContext& ctx)
{
    if (!slot) slot = new W(ctx);
    return *slot;
}

FrmClient& ClientContext::frmClient()
{
    return makeOnce(m_frmClient, *this);
}
FrmConerr& ClientContext::frmConerr()
{
    return makeOnce(m_frmConerr, *this);
}
FrmAddresses& ClientContext::frmAddresses()
{
    return makeOnce(m_frmAddresses, *this);
}

FrmSave& ClientContext::frmSave()
{
    return makeOnce(m_frmSave, *this);
}

FrmPhoto& ClientContext::frmPhoto()
{
    return makeOnce(m_frmPhoto, *this);
}
bool ClientContext::photoVisible() const
{
    return m_frmPhoto && m_frmPhoto->isVisible();
}

void ClientContext::showPager()
{
    makeOnce(m_frmPager, *this).show();
}

FrmPager* ClientContext::frmPager() const
{
    return m_frmPager.data();
}

void ClientContext::unloadPager()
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

SocketControl::PeerCheck ClientContext::serverCheck() const
{
    if (!server.tls) return {};
    return privateLinks.serverCheck(server.address, server.port);
}
