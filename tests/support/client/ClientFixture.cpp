/*
 * Assembles the client in the order its parts depend on: folder contents, the context over that
 * folder, then the windows over the context.
 */
#include "ClientFixture.h"

#include "core/FrmClient.h"
#include "core/SettingsFile.h"
#include "core/StartUp.h"

ClientFixture::ClientFixture(quint16 serverPort, const QString& storedAddress, bool withPrompts)
    : m_folder(withPrompts)
{
    if (!storedAddress.isEmpty())
        settingsfile::writeAddress(m_folder.file(ProgramFolder::SettingsFile), storedAddress);
    m_ctx = std::make_unique<ClientContext>(m_folder.folder());
    // Server address and end hook are set before the windows exist, so building them cannot meet
    // the defaults.
    m_ctx->server.address = QStringLiteral("127.0.0.1");
    m_ctx->server.port = serverPort;
    m_ctx->endProgram = [this] {
        ++m_ended;
        m_ctx->ended = true;
    };
    m_windows = std::make_unique<ClientWindows>(*m_ctx);
}

ClientFixture::~ClientFixture() = default;

FrmClient& ClientFixture::w()
{
    return m_windows->frmClient();
}

void ClientFixture::start()
{
    w().startUp().run();
}
