/*
 * Builds the main window's controls, sockets and timers, and passes button clicks, list choices,
 * socket signals and timer ticks on to the flows held in m_flows. The constructor works in a fixed
 * order: controls and sockets first, then the flows, which are given the finished window, then the
 * signal connections that call them. The shared values sit in st, and texts and sounds for the
 * user come back through setStatus(), setLinkStatus() and playPrompt(). Besides user and socket
 * events, two timers drive the work: tick() and poll() run their steps in order, and an early step
 * can end the round.
 */
#include "FrmClient.h"

#include "addressbook/FrmAddresses.h"
#include "audio/FrmSave.h"
#include "audio/MultimediaControl.h"
#include "audio/PromptPlayback.h"
#include "audio/Recorder.h"
#include "core/ClientContext.h"
#include "core/ClientFlows.h"
#include "core/ClientWindows.h"
#include "core/RepaintLimit.h"
#include "core/ServerLink.h"
#include "core/SocketControl.h"
#include "core/StartUp.h"
#include "core/Twips.h"
#include "core/Ui.h"
#include "protocol/Dispatcher.h"
#include "protocol/RetrieveFlow.h"
#include "protocol/SendFlow.h"
#include "side/SidePanel.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolTip>

namespace {
// Shows a widget's tool tip as plain text: the link status's tip can carry a
// server's refusal, which the tool tip would otherwise render as markup.
class PlainToolTip : public QObject {
public:
    using QObject::QObject;
    // Returning false lets the widget handle the event as usual; true ends it here.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip) return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QString tip = widget->toolTip();
        if (tip.isEmpty()) return false;
        // The paragraph makes the tip rich text, so the escaped form is needed: a tip holding <b>
        // goes in as &lt;b&gt; and is read as typed. pre-wrap keeps the tip's own line breaks,
        // which rich text would otherwise fold into blanks.
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                           QStringLiteral("<p style='white-space:pre-wrap'>") +
                               tip.toHtmlEscaped() + QStringLiteral("</p>"),
                           widget);
        // Without this the widget would go on to show its own tip from the unescaped text.
        return true;
    }
};
} // namespace

FrmClient::FrmClient(ClientContext& context, ClientWindows& windows_)
    : QWidget(nullptr), ctx(context), windows(windows_)
{
    setObjectName(QStringLiteral("frmClient"));
    setWindowTitle(QStringLiteral("Kestra/Paging System"));
    ui::useDesignFont(this);
    setFixedSize(twips(5940), twips(6375));
    buildControls();

    tcpServer = new SocketControlArray(this);
    tcpServer->setObjectName(QStringLiteral("tcpServer"));
    if (!ctx.server.bindAddress.isNull()) tcpServer->setLocalAddress(ctx.server.bindAddress);
    if (ctx.server.tls) ctx.privateLinks.applyTo(*tcpServer);
    (*tcpServer)[0];
    (*tcpServer)[255];
    MMControl1 = new MultimediaControl(this);
    MMControl1->setObjectName(QStringLiteral("MMControl1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));

    // Made once the controls, sockets and timers exist, since the flows are given this window, and
    // before wireEvents(), whose handlers go through m_flows.
    m_flows = std::make_unique<ClientFlows>(ctx, windows, *this);
    wireEvents();
}

FrmClient::~FrmClient()
{
    // The sound device may run the event loop while it shuts down; that must
    // happen while this window is still whole.
    delete MMControl1;
    // The flows are destroyed after this body, and the remaining child widgets after them with the
    // QWidget base, so the pointer must not dangle in between.
    MMControl1 = nullptr;
}

// Positions are relative to the parent given to each control: cmdRecord at 120, 240 inside Frame1,
// itself at 120, 1920, stands at 240, 2160 in the window. Moving a frame therefore moves its
// buttons along with it.
void FrmClient::buildControls()
{
    labYourIP = placed(new QLabel(QStringLiteral("Your IP Address: "), this), "labYourIP", 120, 120,
                       1305, 255);
    labIPaddr = placed(new QLabel(this), "labIPaddr", 1440, 120, 1455, 255);
    // The clock has a row of its own under the link status: beside the IP
    // address there is no room for "Time Remaining:15 Seconds".
    labTime = placed(new QLabel(this), "labTime", 1560, 840, 3135, 255);
    Picture1 = placed(new QLabel(this), "Picture1", 4740, 120, 1215, 1335);
    Picture1->setFrameShape(QFrame::Panel);
    Picture1->setFrameShadow(QFrame::Sunken);
    Picture1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1 =
        placed(new QLabel(QStringLiteral("Move Mouse"), Picture1), "Label1", 60, 930, 1035, 195);
    Label2 = placed(new QLabel(QStringLiteral("Here For Info"), Picture1), "Label2", 45, 1110, 1065,
                    165);
    for (QLabel* l : {Label1, Label2}) {
        l->setAlignment(Qt::AlignCenter);
        QFont f = l->font();
        f.setBold(true);
        f.setPointSizeF(6.75);
        l->setFont(f);
        ui::setTextColour(l, QColor(64, 64, 64));
    }

    labLinkStatus = placed(new QLabel(QStringLiteral("Link Status:"), this), "labLinkStatus", 120,
                           480, 1335, 255);
    txtLinkstatus = placed(new QLineEdit(this), "txtLinkstatus", 1560, 480, 3135, 285);
    txtLinkstatus->setReadOnly(true);
    txtLinkstatus->setEnabled(false);
    // The filter is a child of the box it watches, so it is deleted with it.
    txtLinkstatus->installEventFilter(new PlainToolTip(txtLinkstatus));

    labYourEmal = placed(new QLabel(QStringLiteral("Your Email:"), this), "labYourEmal", 120, 1200,
                         1095, 195);
    txtYourEmail = placed(new QLineEdit(this), "txtYourEmail", 1320, 1200, 3375, 285);
    labRecipientEmail = placed(new QLabel(QStringLiteral("Recipient Email:"), this),
                               "labRecipientEmail", 120, 1560, 1200, 195);
    txtRecipient = placed(new QLineEdit(this), "txtRecipient", 1320, 1560, 3375, 285);
    cmdAddresses = placed(new QPushButton(QStringLiteral("Addresses"), this), "cmdAddresses", 4800,
                          1560, 975, 255);

    Frame1 = placed(new QGroupBox(QStringLiteral("Sending Voicemail"), this), "Frame1", 120, 1920,
                    1695, 1335);
    cmdRecord = placed(new QPushButton(QStringLiteral("Record Message"), Frame1), "cmdRecord", 120,
                       240, 1455, 255);
    cmdPreview = placed(new QPushButton(QStringLiteral("Preview Message"), Frame1), "cmdPreview",
                        120, 600, 1455, 255);
    cmdSend =
        placed(new QPushButton(QStringLiteral("Send"), Frame1), "cmdSend", 120, 960, 1455, 255);

    Frame2 = placed(new QGroupBox(QStringLiteral("Receiving Voicemail"), this), "Frame2", 2280,
                    1920, 1815, 1335);
    cmdRetrieve = placed(new QPushButton(QStringLiteral("Retrieve Message"), Frame2), "cmdRetrieve",
                         120, 240, 1575, 255);
    cmdPlay = placed(new QPushButton(QStringLiteral("Replay Message"), Frame2), "cmdPlay", 120, 600,
                     1575, 255);
    cmdSave = placed(new QPushButton(QStringLiteral("Save as Wavefile"), Frame2), "cmdSave", 120,
                     960, 1575, 255);

    Frame3 = placed(new QGroupBox(QStringLiteral("Modes"), this), "Frame3", 4560, 1920, 1215, 1335);
    cmdPage =
        placed(new QPushButton(QStringLiteral("Pager"), Frame3), "cmdPage", 120, 240, 975, 255);
    cmdReconnect = placed(new QPushButton(QStringLiteral("Reconnect"), Frame3), "cmdReconnect", 120,
                          600, 975, 255);
    cmdDisconnect = placed(new QPushButton(QStringLiteral("Disconnect"), Frame3), "cmdDisconnect",
                           120, 960, 975, 255);

    txtInbox = placed(new QListWidget(this), "txtInbox", 120, 3360, 5655, 1620);
    Status = placed(new QLabel(this), "Status", 120, 5040, 4455, 255);
    m_statusRepaints = new RepaintLimit(Status);
    // Covers the status line: the same top and size, and only 12 units further right. Made after
    // Status, it is stacked above it, so while it is shown the status text can't be read.
    cmdSaveEmail =
        placed(new QPushButton(QStringLiteral("Click Here To Save Your Email Address"), this),
               "cmdSaveEmail", 132, 5040, 4455, 255);
    cmdSaveEmail->hide();
    cmdClose =
        placed(new QPushButton(QStringLiteral("Close"), this), "cmdClose", 4785, 5040, 975, 255);
    picAdWindows = placed(new QLabel(this), "picAdWindows", 135, 5400, 5610, 660);
    picAdWindows->setFrameShape(QFrame::Panel);
    picAdWindows->setFrameShadow(QFrame::Sunken);

    // These buttons start disabled, and nothing in this window's own code enables them again.
    // Addresses and Close are left out, so they can be used from the start.
    for (QWidget* w :
         std::initializer_list<QWidget*>{cmdRecord, cmdPreview, cmdSend, cmdRetrieve, cmdPlay,
                                         cmdSave, cmdPage, cmdReconnect, cmdDisconnect})
        w->setEnabled(false);
    // The tab order follows the designed order of the controls.
    setTabOrder(txtYourEmail, txtRecipient);
    // Each call puts its second control right after its first, so the calls have to run in tab
    // order, every one starting from the control the last one placed.
    setTabOrder(txtRecipient, cmdAddresses);
}

// The handlers capture only the window and fetch their flow anew at each event. Buttons wired
// through onMousePress act as the mouse goes down; those wired to clicked wait for the release
// over the button.
void FrmClient::wireEvents()
{
    // For a mouse click Qt emits released before clicked, so saveButtonRelease() runs ahead of
    // saveAddress(), whatever the order of the two connects.
    connect(cmdSaveEmail, &QPushButton::clicked, this, [this] { startUp().saveAddress(); });
    // The button's own release signal, not an event filter: a filter runs
    // before the button sees the release, and hiding the button there
    // swallowed the click that saves.
    connect(cmdSaveEmail, &QPushButton::released, this, [this] { startUp().saveButtonRelease(); });
    ui::onEnterKey(txtYourEmail, [this] { startUp().saveAddress(); });

    connect(cmdPage, &QPushButton::clicked, this, [this] {
        // The switch is armed for the server's close of this login's link:
        // on a link that is gone, or in the middle of another exchange, the
        // "p" would never be answered and a later close would open the
        // pager instead of offering Reconnect.
        if (!link().usable() || exchangeUnderWay()) return;
        // Both values are set before the "p" is sent, so whatever the send brings about already
        // finds them in place.
        st.intPagerSwitch = -1;
        ctx.blnPagerMode = true;
        (*tcpServer)[st.intSock].sendData(QStringLiteral("p"));
    });
    connect(cmdReconnect, &QPushButton::clicked, this,
            [this] { link().connectAttempt(ServerLink::Attempt::Reconnect); });
    connect(cmdDisconnect, &QPushButton::clicked, this, [this] { link().disconnect(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { link().closeProgram(); });

    // The socket signals carry the index of the array element they come from, and it is passed on
    // so that the flow can tell the links apart.
    connect(tcpServer, &SocketControlArray::connected, this,
            [this](int i) { link().onConnect(i); });
    connect(tcpServer, &SocketControlArray::error, this,
            [this](int i, int number, const QString& d) { link().onError(i, number, d); });
    connect(tcpServer, &SocketControlArray::closed, this, [this](int i) { link().onClose(i); });
    connect(tcpServer, &SocketControlArray::dataArrival, this,
            [this](int i, qint32 bytes) { dispatcher().dispatch(i, bytes); });

    // The timers are only connected here; this window's code neither sets their intervals nor
    // starts them.
    connect(Timer1, &QTimer::timeout, this, &FrmClient::tick);
    connect(Timer2, &QTimer::timeout, this, &FrmClient::poll);

    ui::onMousePress(cmdRecord, [this] { recorder().recordPressed(); });
    connect(MMControl1, &MultimediaControl::recordingInterrupted, this,
            [this](qint64 keptMs) { recorder().recordingInterrupted(keptMs); });
    ui::onMousePress(cmdPreview, [this] { recorder().previewPressed(); });
    ui::onMousePress(cmdPlay, [this] { recorder().playPressed(); });
    // A mouse click on this button reaches the recorder twice, as playPressed() on the press and
    // replay() after the release. Pressing it from the keyboard gives clicked without a mouse
    // press, so replay() can't count on playPressed() having run.
    connect(cmdPlay, &QPushButton::clicked, this, [this] { recorder().replay(); });
    connect(cmdSave, &QPushButton::clicked, this, [this] { windows.frmSave().open(); });

    ui::onMousePress(cmdAddresses, [this] { windows.frmAddresses().openFromMainWindow(); });
    connect(cmdSend, &QPushButton::clicked, this, [this] { sendFlow().sendClicked(); });

    // A row is chosen by a click or an arrow key, which select it; keyboard
    // focus entering the list only moves the current row, unselected, and
    // chooses nothing.
    connect(txtInbox, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = txtInbox->selectedItems();
        // An emptied selection is reported as row -1, so rowClicked() has to accept -1 as well as
        // real rows. The list keeps Qt's default of one selected row at most, so the front item is
        // the choice.
        retrieveFlow().rowClicked(chosen.isEmpty() ? -1 : txtInbox->row(chosen.front()));
    });
    // The first press of a double click has already selected the row, so rowClicked() has run for
    // it by now, unless the row was selected before: then the selection did not change and only
    // this call comes.
    connect(txtInbox, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        retrieveFlow().rowDoubleClicked(txtInbox->row(item));
    });
    connect(cmdRetrieve, &QPushButton::clicked, this, [this] { retrieveFlow().retrieveClicked(); });

    new SidePanel(*this);
}

void FrmClient::closeEvent(QCloseEvent* e)
{
    // An ignored close event leaves the window open, so closeProgram() decides what happens to it.
    e->ignore();
    link().closeProgram();
}

// Measures the room for text inside the box as the style draws it, then cuts the text to that.
// With a contents rectangle 200 pixels wide and no text margins, 200 - 2 * 2 leaves 196 pixels.
void FrmClient::setLinkStatus(const QString& text, const QString& brief)
{
    QStyleOptionFrame frame;
    frame.initFrom(txtLinkstatus);
    // initFrom() does not fill in the line width, and the style needs it to take the frame off the
    // contents rectangle.
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, txtLinkstatus);
    const QMargins margins = txtLinkstatus->textMargins();
    // The line edit keeps a margin of 2 pixels of its own on either side.
    const int room =
        style()->subElementRect(QStyle::SE_LineEditContents, &frame, txtLinkstatus).width() -
        margins.left() - margins.right() - 2 * 2;
    // elidedText() returns a text that fits unchanged, which the comparison with the full text
    // below relies on.
    const QString shown = QFontMetrics(txtLinkstatus->font())
                              .elidedText(brief.isEmpty() ? text : brief, Qt::ElideRight, room);
    txtLinkstatus->setText(shown);
    // A line edit shows the end of a text longer than itself; the front
    // holds the words that matter.
    txtLinkstatus->setCursorPosition(0);
    // Compared with text, not with brief: a brief that fits completely but differs from text still
    // counts as cut, so the full sentence goes to the tool tip and the status line.
    const bool whole = shown == text;
    txtLinkstatus->setToolTip(whole ? QString() : text);
    if (whole) return;
    // The status line keeps the colour of its last message, so it is set back before this sentence
    // appears there. When the box shows the whole text, status line and colour stay as they were.
    setStatusColour(ui::Black);
    setStatus(text);
}

void FrmClient::setStatus(const QString& text)
{
    // A send or retrieval sets a progress text after each block of 1 KB.
    if (text != Status->text()) m_statusRepaints->beforeChange();
    Status->setText(text);
    // Emitted even when the text is the same as before, unlike the call to beforeChange().
    Q_EMIT statusTextSet(text);
}

void FrmClient::setStatusColour(const QColor& colour)
{
    ui::setTextColour(Status, colour);
}

// The leading :: is needed: inside the class the member's name hides the free function that does
// the playing.
void FrmClient::playPrompt(const QString& spelledPath)
{
    ::playPrompt(*MMControl1, ctx.folder.file(spelledPath));
}

bool FrmClient::exchangeUnderWay()
{
    return link().exchangeUnderWay();
}

// This and the accessors after it dereference m_flows, so they may be called only once the
// constructor has made the flows.
StartUp& FrmClient::startUp()
{
    return m_flows->startUp;
}
ServerLink& FrmClient::link()
{
    return m_flows->serverLink;
}
Dispatcher& FrmClient::dispatcher()
{
    return m_flows->dispatcher;
}
SendFlow& FrmClient::sendFlow()
{
    return m_flows->send;
}
RetrieveFlow& FrmClient::retrieveFlow()
{
    return m_flows->retrieve;
}
Recorder& FrmClient::recorder()
{
    return m_flows->recorder;
}

// The recorder gets its tick every time. When acknowledgmentBlink() returns true the round ends
// there, and the link's watchdog is not run for that tick.
void FrmClient::tick()
{
    recorder().tickFirstHalf();
    if (sendFlow().acknowledgmentBlink()) return;
    link().watchdog();
}

// Does nothing while the window is hidden, whereas tick() goes on regardless. addressPrompt() is
// the gate for the rest: while it returns false, neither the recipient steps nor the link's
// branches run. The later calls run in this order in one pass, so each sees what the earlier ones
// changed.
void FrmClient::poll()
{
    if (!isVisible()) return;
    if (!startUp().addressPrompt()) return;
    sendFlow().recipientReset();
    link().linkErrorBranch();
    sendFlow().addressHandOver();
    sendFlow().recipientPrompt();
    link().backFromPagerBranch();
}
