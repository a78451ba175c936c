#pragma once
// The main window's values for its link, its message list and its
// transfers, named and typed as designed; all start at 0 or empty. The
// window holds them, and each flow is given them.

#include <QString>
#include <array>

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
