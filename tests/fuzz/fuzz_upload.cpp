// An upload's answers: logged in, a recording of a few blocks is sent, and
// the fuzz input is what the server answers (size and data requests, the
// acknowledgment, an unknown recipient, anything else).

#include "ClientLine.h"
#include "core/FrmClient.h"
#include "protocol/SendFlow.h"
#include "wire/Wire.h"

#include <QLineEdit>
#include <QPushButton>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ClientLine& line = ClientLine::opened();
    line.deliver(QByteArray("        0") + wire::NoMessagesMarker);
    FrmClient& w = line.w();
    // The send only reads the recording: written once for the whole run.
    static const bool recorded = [&] {
        line.client().folder().writeFile(QStringLiteral("Msg.Dat"), QByteArray(2500, 'r'));
        return true;
    }();
    (void)recorded;
    w.cmdPreview->setEnabled(true);
    w.txtRecipient->setText(QStringLiteral("bob@example.org"));
    w.sendFlow().sendClicked();
    line.play(fuzz::steps(data, size));
    line.startOver();
    return 0;
}
