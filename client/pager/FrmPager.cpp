#include "FrmPager.h"

#include "addressbook/FrmAddresses.h"
#include "audio/MultimediaControl.h"
#include "audio/PromptPlayback.h"
#include "core/ClientContext.h"
#include "core/ClientWindows.h"
#include "core/SocketControl.h"
#include "core/Twips.h"
#include "core/Ui.h"
#include "pager/DesktopNotifier.h"
#include "pager/PagerLink.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace {
// A frame's caption is bold and coloured; what the frame holds keeps the
// window's plain font and black text.
void captionFrame(QGroupBox* frame, const QColor& colour)
{
    // Taken before the frame turns bold, because Qt passes a parent's font on to its children.
    // Setting bold to false explicitly on each child's font stops it inheriting the weight, even
    // where plain was not bold.
    const QFont plain = frame->font();
    QFont bold = plain;
    bold.setBold(true);
    frame->setFont(bold);
    ui::setTextColour(frame, colour);
    for (QWidget* child : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QFont f = plain;
        f.setBold(false);
        child->setFont(f);
        ui::setTextColour(child, ui::Black);
    }
}
} // namespace

// No close box: the pager is left through its own Turn Pager Off and
// VoiceMail Program. A close request that comes all the same turns it off.
FrmPager::FrmPager(ClientContext& context, ClientWindows& windows_)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowMinimizeButtonHint),
      ctx(context), windows(windows_)
{
    setObjectName(QStringLiteral("frmPager"));
    setWindowTitle(QStringLiteral("Kestra Pager"));
    ui::useDesignFont(this);
    setFixedSize(twips(6255), twips(3780));
    buildControls();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    tcpServer = new SocketControlArray(this);
    tcpServer->setObjectName(QStringLiteral("tcpServer"));
    if (!ctx.server.bindAddress.isNull()) tcpServer->setLocalAddress(ctx.server.bindAddress);
    if (ctx.server.tls) ctx.privateLinks.applyTo(*tcpServer);
    MMControl1 = new MultimediaControl(this);
    MMControl1->setObjectName(QStringLiteral("MMControl1"));
    m_link = std::make_unique<PagerLink>(*this);
    m_notifier = new DesktopNotifier(this);
    wireEvents();

    // Load.
    centreOnScreen(this, 6375, 4035);
    Timer1->start(500);
    st.blnPagerOn = true;
    st.intListLines = 0;
    st.bytPagesReceived = 0;
    link().startListener();
}

// Only the sound control is deleted by hand. m_link goes once this body ends, and the remaining
// child objects go after that, in QWidget's destructor.
FrmPager::~FrmPager()
{
    // The sound device may run the event loop while it shuts down; that must
    // happen while this window and its links are still whole.
    delete MMControl1;
    MMControl1 = nullptr;
}

void FrmPager::buildControls()
{
    Frame1 = placed(new QGroupBox(QStringLiteral("Paging Address"), this), "Frame1", 120, 120, 6015,
                    975);
    Label1 = placed(new QLabel(QStringLiteral("Email address to Page:"), Frame1), "Label1", 120,
                    480, 1740, 192);
    txtPageEmail = placed(new QLineEdit(Frame1), "txtPageEmail", 1920, 480, 2652, 288);
    cmdAddressBook = placed(new QPushButton(QStringLiteral("Address Book"), Frame1),
                            "cmdAddressBook", 4680, 240, 1215, 255);
    cmdPage = placed(new QPushButton(QStringLiteral("Page Now"), Frame1), "cmdPage", 4680, 600,
                     1215, 255);
    cmdPage->setEnabled(false);

    Frame3 = placed(new QGroupBox(QStringLiteral("Incoming Messages"), this), "Frame3", 120, 1080,
                    6012, 852);
    txtIncoming = placed(new QListWidget(Frame3), "txtIncoming", 120, 240, 5775, 450);

    Frame2 = placed(new QGroupBox(QStringLiteral("Your Outgoing Message"), this), "Frame2", 120,
                    2040, 6015, 855);
    txtOutgoing = placed(new QLineEdit(Frame2), "txtOutgoing", 120, 240, 5775, 285);
    txtOutgoing->setMaxLength(80);
    Label2 = placed(
        new QLabel(
            QStringLiteral("Type  message and enter Email address to activate the Page Now button"),
            Frame2),
        // The frame's full inner width: the designed 5175 twips cut the
        // hint at both ends at the design font.
        "Label2", 120, 600, 5775, 195);
    Label2->setAlignment(Qt::AlignCenter);

    labStatus = placed(new QLabel(this), "labStatus", 120, 3000, 2772, 252);
    labStatus->setFrameShape(QFrame::Box);
    labStatus->setAutoFillBackground(true);
    cmdRetrieveVm = placed(new QPushButton(QStringLiteral("VoiceMail Program"), this),
                           "cmdRetrieveVm", 3000, 3000, 1575, 255);
    cmdPagerOff = placed(new QPushButton(QStringLiteral("Turn Pager Off"), this), "cmdPagerOff",
                         4800, 3000, 1335, 255);
    cmdHide = placed(new QPushButton(QStringLiteral("Hide"), this), "cmdHide", 5520, 0, 615, 195);
    QFont small = cmdHide->font();
    small.setPointSizeF(6.75);
    cmdHide->setFont(small);
    Label3 = placed(new QLabel(ListeningText, this), "Label3", 480, 3480, 5268, 252);
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setFrameShape(QFrame::Box);

    captionFrame(Frame1, ui::Black);
    captionFrame(Frame3, QColor(0, 128, 0));
    captionFrame(Frame2, QColor(128, 0, 0));

    // The message box comes first in the tab order, Turn Pager Off second.
    setTabOrder(txtOutgoing, cmdPagerOff);
    setTabOrder(cmdPagerOff, txtPageEmail);
    setTabOrder(txtPageEmail, cmdAddressBook);
    setTabOrder(cmdAddressBook, cmdPage);
    setTabOrder(cmdPage, txtIncoming);
    setTabOrder(txtIncoming, cmdRetrieveVm);
    setTabOrder(cmdRetrieveVm, cmdHide);
    txtOutgoing->setFocus();
}

void FrmPager::wireEvents()
{
    connect(cmdPage, &QPushButton::clicked, this, [this] { link().pageNow(); });
    ui::onEnterKey(txtOutgoing, [this] { link().pageNow(); });
    connect(cmdHide, &QPushButton::clicked, this, [this] { showMinimized(); });
    connect(cmdAddressBook, &QPushButton::clicked, this, [this] { windows.frmAddresses().open(); });
    connect(cmdPagerOff, &QPushButton::clicked, this, [this] { link().turnPagerOff(); });
    connect(cmdRetrieveVm, &QPushButton::clicked, this, [this] { link().voiceMailProgram(); });

    connect(tcpServer, &SocketControlArray::connectionRequest, this,
            [this](int i, qint32 request) { link().onConnectionRequest(i, request); });
    connect(tcpServer, &SocketControlArray::connected, this,
            [this](int i) { link().onConnect(i); });
    connect(tcpServer, &SocketControlArray::dataArrival, this,
            [this](int i, qint32) { link().onData(i); });
    connect(tcpServer, &SocketControlArray::closed, this, [this](int i) { link().onClose(i); });
    connect(tcpServer, &SocketControlArray::error, this,
            [this](int i, int number, const QString& description) {
                link().onError(i, number, description);
            });

    connect(Timer1, &QTimer::timeout, this, &FrmPager::tick);
}

void FrmPager::closeEvent(QCloseEvent* e)
{
    // Hiding the pager would leave the program running unseen, the main
    // window hidden too: the window stays until the program ends.
    e->ignore();
    if (st.blnPagerOn) link().turnPagerOff();
}

void FrmPager::showListening(const QString& text)
{
    Label3->setText(text);
}

void FrmPager::setStatus(const QString& text)
{
    labStatus->setText(text);
    Q_EMIT statusChanged(text);
}

QString FrmPager::status() const
{
    return labStatus->text();
}

// The leading :: picks the free function; without it the name would find this member.
void FrmPager::playPrompt(const QString& spelledPath)
{
    ::playPrompt(*MMControl1, ctx.folder.file(spelledPath));
}

void FrmPager::notifyDesktop(const QString& summary, const QString& body)
{
    // A hidden or minimised window can still count as the active one.
    const bool inFront = isVisible() && !isMinimized() && isActiveWindow();
    if (!inFront) m_notifier->notify(summary, body);
}

void FrmPager::tick()
{
    link().lookupTimeout();
    link().receiveTimeout();
    link().leaveTimeout();

    if (!txtPageEmail->text().isEmpty()) cmdPage->setEnabled(!txtOutgoing->text().isEmpty());

    if (!ctx.strPickedAddress.isEmpty()) {
        txtPageEmail->setText(ctx.strPickedAddress);
        ctx.strPickedAddress.clear();
    }

    if (st.blnBlink) {
        st.bytBlinkPhase ^= 1;
        // Phase 1 paints the text in the label's own background: hidden.
        ui::setTextColour(labStatus, st.bytBlinkPhase == 0
                                         ? ui::Black
                                         : labStatus->palette().color(QPalette::Window));
    } else {
        ui::setTextColour(labStatus, ui::Black);
    }
}

void FrmPager::unload()
{
    // Stopped first, so no tick works on closed links. Unlike turnPagerOff, this sends the server
    // nothing.
    Timer1->stop();
    link().closeAll();
}
