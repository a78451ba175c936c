#include "SendFlow.h"

#include "core/ClientContext.h"
#include "core/FrmClient.h"

#include <QLineEdit>

void SendFlow::sendClicked() {}
bool SendFlow::handleAnswer(const QString&)
{
    return false;
}
void SendFlow::recipientReset() {}
void SendFlow::addressHandOver()
{
    ClientContext& ctx = w.ctx;
    if (ctx.strPickedAddress.isEmpty()) return;
    w.txtRecipient->setText(ctx.strPickedAddress);
    ctx.strPickedAddress.clear();
}
void SendFlow::recipientPrompt() {}
bool SendFlow::acknowledgmentBlink()
{
    return false;
}
