#include "SendFlow.h"

#include "core/FrmClient.h"

void SendFlow::sendClicked() {}
bool SendFlow::handleAnswer(const QString&)
{
    return false;
}
void SendFlow::recipientReset() {}
void SendFlow::addressHandOver() {}
void SendFlow::recipientPrompt() {}
bool SendFlow::acknowledgmentBlink()
{
    return false;
}
