#pragma once
// The main window's flows, each given only the parts it works on, so that
// its constructor shows what it touches. They call one another (the link
// tells the dispatcher and the send of its loss, they all send on the
// link), so they live side by side here: each is bound to the others before
// any of them runs, and none uses another in its constructor.

#include "audio/Recorder.h"
#include "core/ServerLink.h"
#include "core/StartUp.h"
#include "protocol/Dispatcher.h"
#include "protocol/RetrieveFlow.h"
#include "protocol/SendFlow.h"

class ClientContext;
class ClientWindows;
class FrmClient;

class ClientFlows {
public:
    ClientFlows(ClientContext& ctx, ClientWindows& windows, FrmClient& window);

    StartUp startUp;
    ServerLink serverLink;
    Dispatcher dispatcher;
    SendFlow send;
    RetrieveFlow retrieve;
    Recorder recorder;
};
