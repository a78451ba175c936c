#pragma once
// The fuzz programs' end of a window's link to its server: a listener on
// loopback and the link it accepts, kept as plain descriptors. The programs
// hand the window their bytes in-process and only drain what it sends here;
// a Qt socket would set aside a 16 KiB buffer for each of its reads (under
// the address sanitizer, fresh memory every time) and wake every event run
// of the window with its notifier.

#include <QByteArray>
#include <QtGlobal>

class ServerEnd {
public:
    // Listens on 127.0.0.1 at a port the system picks.
    ServerEnd();
    ~ServerEnd();
    ServerEnd(const ServerEnd&) = delete;
    ServerEnd& operator=(const ServerEnd&) = delete;

    quint16 port() const { return m_port; }
    // Takes a connection that waits, in place of the link held before;
    // false when none waits yet.
    bool accept();
    // True while a link is held and its peer has not closed it.
    bool open() const { return m_link >= 0 && !m_peerClosed; }
    // What the link has received since the last call; never blocks.
    QByteArray takeWaiting();

private:
    void dropLink();

    int m_listener = -1;
    int m_link = -1;
    bool m_peerClosed = false;
    quint16 m_port = 0;
};
