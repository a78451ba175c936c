#pragma once
// The main window "Kestra/Paging System": its controls (named as designed),
// the values it keeps for the link, the message list and the transfers, and
// the two timers. The flows that act on it live in small classes of their
// own subsystems; the window only wires events to them.

#include <QString>
#include <QWidget>
#include <array>
#include <memory>

class ClientContext;
class MultimediaControl;
class SocketControlArray;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

class StartUp;
class ServerLink;
class Dispatcher;
class SendFlow;
class RetrieveFlow;
class Recorder;
class RepaintLimit;

// The window values; all start at 0 or empty.
struct ClientState {
    int intSock = 0;
    int intServerPort = 0;
    QString strOutFile;
    int intLoggedIn = 0;
    quint8 bytConnectCountdown = 0;
    quint8 bytBlink = 0;
    int intLinkError = 0;
    int intPagerSwitch = 0;
    std::array<QString, 256> strMsgLine;
    bool blnListReady = false;
    QString strSelectedMsg;
    int intRetrieving = 0;
    int intRetrieveStep = 0;
    qint32 lngIncomingSize = 0;
    qint32 lngReceived = 0;
    // The incoming message file holds a download cut off by the loss of the
    // link: kept as it came, but not the message.
    bool incomingCutOff = false;
    quint8 bytAwaitAck = 0;
    // Recording
    int intRecording = 0;
    int intSecondsLeft = 0;
};

class FrmClient : public QWidget {
    Q_OBJECT
public:
    explicit FrmClient(ClientContext& ctx);
    ~FrmClient() override;

    ClientContext& ctx;
    ClientState st;

    // Controls
    QLabel* labYourIP;
    QLabel* labIPaddr;
    QLabel* labTime;
    QLabel* Picture1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* labLinkStatus;
    QLineEdit* txtLinkstatus;
    QLabel* labYourEmal;
    QLineEdit* txtYourEmail;
    QLabel* labRecipientEmail;
    QLineEdit* txtRecipient;
    QPushButton* cmdAddresses;
    QGroupBox* Frame1;
    QPushButton* cmdRecord;
    QPushButton* cmdPreview;
    QPushButton* cmdSend;
    QGroupBox* Frame2;
    QPushButton* cmdRetrieve;
    QPushButton* cmdPlay;
    QPushButton* cmdSave;
    QGroupBox* Frame3;
    QPushButton* cmdPage;
    QPushButton* cmdReconnect;
    QPushButton* cmdDisconnect;
    QListWidget* txtInbox;
    QLabel* Status;
    QPushButton* cmdSaveEmail;
    QPushButton* cmdClose;
    QLabel* picAdWindows;
    SocketControlArray* tcpServer;
    MultimediaControl* MMControl1;
    QTimer* Timer1;
    QTimer* Timer2;

    // Flows
    StartUp& startUp() { return *m_startUp; }
    ServerLink& link() { return *m_link; }
    Dispatcher& dispatcher() { return *m_dispatcher; }
    SendFlow& sendFlow() { return *m_send; }
    RetrieveFlow& retrieveFlow() { return *m_retrieve; }
    Recorder& recorder() { return *m_recorder; }

    // The link status box: `brief` (its key words, made to fit) or, without
    // one, `text` itself, cut at its end where it does not fit, never at its
    // front. Where the box shows less than `text`, the whole sentence is the
    // box's tool tip and goes to the status line, where it can be read.
    void setLinkStatus(const QString& text, const QString& brief = QString());

    // Status line helpers: text and colour of `Status`.
    void setStatus(const QString& text);
    void setStatusColour(const QColor& colour);

    // Prompt playback on this window's multimedia control.
    void playPrompt(const QString& spelledPath);

    // A send or a download is talking with the server. Its conversation
    // owns the link until it ends: whatever lets events run meanwhile (a
    // prompt, a replay) gives back no control that would start another
    // request on the link or touch the message being received; the
    // exchange's own end gives them back.
    bool exchangeUnderWay();

    // One-second tick and 500 ms interface poll (public so tests can step them).
    void tick();
    void poll();

Q_SIGNALS:
    // Every text put into `Status`, also the passing ones (progress steps).
    void statusTextSet(const QString& text);

protected:
    // The title bar's close does what the window's own Close does.
    void closeEvent(QCloseEvent* e) override;

private:
    void buildControls();
    void wireEvents();

    std::unique_ptr<StartUp> m_startUp;
    std::unique_ptr<ServerLink> m_link;
    std::unique_ptr<Dispatcher> m_dispatcher;
    std::unique_ptr<SendFlow> m_send;
    std::unique_ptr<RetrieveFlow> m_retrieve;
    std::unique_ptr<Recorder> m_recorder;
    // The status line's, owned by it.
    RepaintLimit* m_statusRepaints = nullptr;
};
