#pragma once
// The program-wide values that the client's windows share, the program
// folder and the server settings. They depend on no window: the windows
// are made by ClientWindows. One context per running client, so a test can
// run two clients in one process.

#include "core/OperatorSettings.h"
#include "core/PrivateLinks.h"
#include "core/ProgramFolder.h"
#include "core/ServerSettings.h"

#include <QString>
#include <functional>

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
};
