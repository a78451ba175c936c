#include "ClientFlows.h"

#include "core/ClientContext.h"
#include "core/FrmClient.h"

// The flows are made in the order they always were; a reference to a flow
// made later is only kept, never used, until all are made.
ClientFlows::ClientFlows(ClientContext& ctx, ClientWindows& windows, FrmClient& window)
    : startUp(ctx, windows, window, window, window.st, window, serverLink),
      serverLink(ctx, windows, window, window, window.st, window, startUp, dispatcher, send),
      dispatcher(ctx.folder, window, window.st, window, serverLink, send, recorder),
      send(ctx, windows, window, window, window.st, window, serverLink),
      retrieve(ctx.folder, window, window.st, window, serverLink),
      recorder(ctx.folder, window, window.st, window, serverLink, send)
{
}
