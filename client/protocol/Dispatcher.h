#pragma once
// Everything the voice-mail server sends to the main window arrives here,
// one data arrival at a time.

#include <QtGlobal>

class FrmClient;

class Dispatcher {
public:
    explicit Dispatcher(FrmClient& w) : w(w) {}
    void dispatch(int index, qint32 bytesTotal);
    // The link closed during a download: close the incoming message file.
    void abandonDownload();

private:
    FrmClient& w;
};
