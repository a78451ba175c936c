/*
 * A plain table of pointers through which code outside the window reaches its widgets, sockets,
 * sound control and timers. Each pointer starts null and must be set before it is used. Recorder
 * keeps a reference to the table, not a copy, so it sees pointers filled in later.
 */
#pragma once
// The main window's controls, named as designed. The window makes them;
// the flows are given them and act on their enabled, visible and text
// state.

class MultimediaControl;
// Pointers need only these declarations; code that calls into a control must include that
// control's header itself.
class SocketControlArray;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

struct ClientControls {
    QLabel* labYourIP = nullptr;
    QLabel* labIPaddr = nullptr;
    QLabel* labTime = nullptr;
    QLabel* Picture1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* labLinkStatus = nullptr;
    QLineEdit* txtLinkstatus = nullptr;
    QLabel* labYourEmal = nullptr;
    QLineEdit* txtYourEmail = nullptr;
    QLabel* labRecipientEmail = nullptr;
    QLineEdit* txtRecipient = nullptr;
    QPushButton* cmdAddresses = nullptr;
    QGroupBox* Frame1 = nullptr;
    QPushButton* cmdRecord = nullptr;
    QPushButton* cmdPreview = nullptr;
    QPushButton* cmdSend = nullptr;
    QGroupBox* Frame2 = nullptr;
    QPushButton* cmdRetrieve = nullptr;
    QPushButton* cmdPlay = nullptr;
    QPushButton* cmdSave = nullptr;
    QGroupBox* Frame3 = nullptr;
    QPushButton* cmdPage = nullptr;
    QPushButton* cmdReconnect = nullptr;
    QPushButton* cmdDisconnect = nullptr;
    // A list despite its prefix: its content is handled as items, not as one text.
    QListWidget* txtInbox = nullptr;
    QLabel* Status = nullptr;
    QPushButton* cmdSaveEmail = nullptr;
    QPushButton* cmdClose = nullptr;
    QLabel* picAdWindows = nullptr;
    SocketControlArray* tcpServer = nullptr;
    MultimediaControl* MMControl1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
};
