#pragma once
// Helpers for pager tests: a client whose pager listens on its own loopback
// address, a pager port free on both test addresses, and raw senders that
// stand in for another pager or any party on the pager port.

#include "ClientFixture.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <memory>

class FrmPager;

inline const QString AddressA = QStringLiteral("127.0.0.2");
inline const QString AddressB = QStringLiteral("127.0.0.3");

// A port on which both 127.0.0.2 and 127.0.0.3 can listen.
quint16 freePagerPort();

class PagerClient {
public:
    PagerClient(quint16 serverPort, quint16 pagerPort, const QString& bindAddress,
                const QString& email);

    ClientFixture& client() { return m_client; }
    ClientContext& ctx() { return m_client.ctx(); }
    ClientWindows& windows() { return m_client.windows(); }
    int ended() const { return m_client.ended(); }

    // Shows the pager straight away (the user's address taken as stored),
    // with its tick stopped so that tests step it.
    FrmPager& openPager();
    // Once logged in, presses the main window's Pager button and waits for
    // the pager to show.
    bool pressPager();
    FrmPager& w();

private:
    ClientFixture m_client;
    QString m_email;
};

// Starts the client, waits for the server's login reply, and switches to
// the pager.
bool switchToPager(PagerClient& c);

// Connects a sender to a pager port; the connection is under way on return.
std::unique_ptr<QTcpSocket> connectSender(quint16 port, const QString& host = AddressA);
// Waits, running events, until the peer has closed the socket.
bool waitClosed(QTcpSocket& socket, int ms = 5000);
// One message on its own connection, as a pager sends a page; true once the
// receiving pager has closed the link.
bool sendOne(quint16 port, const QByteArray& bytes, const QString& host = AddressA);
