/*
 * Fills the shared values from the program folder, with both settings objects read from the same
 * file.
 */
#include "ClientContext.h"

// The folder member must stay declared first, since the others are built from it.
ClientContext::ClientContext(ProgramFolder folder_)
    : folder(std::move(folder_)),
      server(ServerSettings::load(folder.file(ProgramFolder::ServerSettingsFile))),
      operatorSettings(OperatorSettings::load(folder.file(ProgramFolder::ServerSettingsFile))),
      privateLinks(folder)
{
}

ClientContext::~ClientContext() = default;

SocketControl::PeerCheck ClientContext::serverCheck() const
{
    if (!server.tls) return {};
    return privateLinks.serverCheck(server.address, server.port);
}
