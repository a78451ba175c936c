#include "ClientContext.h"

#include "audio/FrmSave.h"
#include "addressbook/FrmAddresses.h"
#include "core/FrmClient.h"
#include "core/FrmConerr.h"
#include "side/FrmPhoto.h"

#include <QApplication>

ClientContext::ClientContext(ProgramFolder folder_)
    : folder(std::move(folder_)),
      server(ServerSettings::load(folder.file(ProgramFolder::ServerSettingsFile))),
      operatorSettings(OperatorSettings::load(folder.file(ProgramFolder::ServerSettingsFile)))
{
}

ClientContext::~ClientContext()
{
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

void ClientContext::showPager() {}

void ClientContext::unloadPager() {}
