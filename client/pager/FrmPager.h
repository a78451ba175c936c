#pragma once
// "Kestra Pager": takes the place of the main window while the user is in
// pager mode. The window holds its controls (named as designed), the pager
// state and the 500 ms tick; the links and everything that arrives on them
// are PagerLink's.

#include <QString>
#include <QWidget>
#include <memory>

class ClientContext;
class ClientWindows;
class DesktopNotifier;
class MultimediaControl;
class PagerLink;
class SocketControlArray;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

// The pager state; it lives as long as the window is loaded.
struct PagerState {
    bool blnPagerOn = false;
    bool blnReceiving = false;
    bool blnLookingUp = false;
    bool blnDelivering = false;
    bool blnBackToVoiceMail = false;
    bool blnBlink = false;
    quint8 bytBlinkPhase = 0;
    int intListLines = 0;
    // Counts on past 255: a byte would wrap to 0 and the caption would lie.
    int bytPagesReceived = 0;
    quint8 bytConnectTicks = 0;
    // Ticks left before an accepted connection that has sent nothing is
    // dropped, so a silent peer cannot hold the incoming link.
    quint8 bytReceiveTicks = 0;
    // Ticks left before the pager is left without the pager-off notice.
    quint8 bytLeaveTicks = 0;
};

class FrmPager : public QWidget {
    Q_OBJECT
public:
    FrmPager(ClientContext& ctx, ClientWindows& windows);
    ~FrmPager() override;

    ClientContext& ctx;
    ClientWindows& windows;
    PagerState st;

    // Controls
    QGroupBox* Frame1;
    QLabel* Label1;
    QLineEdit* txtPageEmail;
    QPushButton* cmdAddressBook;
    QPushButton* cmdPage;
    QGroupBox* Frame3;
    QListWidget* txtIncoming;
    QGroupBox* Frame2;
    QLineEdit* txtOutgoing;
    QLabel* Label2;
    QLabel* labStatus;
    QPushButton* cmdRetrieveVm;
    QPushButton* cmdPagerOff;
    QPushButton* cmdHide;
    QLabel* Label3;
    QTimer* Timer1;
    SocketControlArray* tcpServer;
    MultimediaControl* MMControl1;

    PagerLink& link() { return *m_link; }

    void setStatus(const QString& text);
    QString status() const;

    // The line under the buttons says whether pages reach the user: only
    // while the listener listens.
    static inline const QString ListeningText =
        QStringLiteral("Pages reach you while this pager is on");
    static inline const QString OffText = QStringLiteral("Pager is off: pages no longer reach you");
    static inline const QString NotListeningText =
        QStringLiteral("Pages cannot reach you: the pager port is not free");
    void showListening(const QString& text);

    // Prompt playback on this window's multimedia control.
    void playPrompt(const QString& spelledPath);

    // A desktop notification, only while the pager is not the active window
    // (hidden, or behind another): a user looking at the pager sees it there.
    void notifyDesktop(const QString& summary, const QString& body);

    // The 500 ms tick (public so tests can step it).
    void tick();

    // Closes every link and stops the tick; the window is then deleted.
    void unload();

Q_SIGNALS:
    void statusChanged(const QString& text);

protected:
    // A close request (the window manager's, the session's) turns the pager
    // off and ends the program, as Turn Pager Off does.
    void closeEvent(QCloseEvent* e) override;

private:
    void buildControls();
    void wireEvents();

    std::unique_ptr<PagerLink> m_link;
    DesktopNotifier* m_notifier;
};
