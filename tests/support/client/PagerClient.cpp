/*
 * Drives a client's pager window from tests and plays the other side of its link with plain
 * sockets. A test either opens the pager directly with openPager(), or goes through login and the
 * Pager button with switchToPager(). w() dereferences the pager window, so one of these has to
 * come first.
 */
#include "PagerClient.h"

#include "core/FrmClient.h"
#include "core/SocketControl.h"
#include "pager/FrmPager.h"

#include <QDeadlineTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

// The first listener stays open while the second tries the same port number on the other address.
// Both close on return, leaving the port for the caller; 0 means that 50 attempts failed.
quint16 freePagerPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer a;
        if (!a.listen(QHostAddress(AddressA), 0)) continue;
        QTcpServer b;
        if (b.listen(QHostAddress(AddressB), a.serverPort())) return a.serverPort();
    }
    return 0;
}

PagerClient::PagerClient(quint16 serverPort, quint16 pagerPort, const QString& bindAddress,
                         const QString& email)
    : m_client(serverPort, email), m_email(email)
{
    ctx().server.bindAddress = QHostAddress(bindAddress);
    ctx().server.pagerPort = pagerPort;
}

FrmPager& PagerClient::openPager()
{
    ctx().strYourEmail = m_email;
    windows().showPager();
    w().Timer1->stop();
    return w();
}

bool PagerClient::pressPager()
{
    FrmClient& main = m_client.w();
    // Until the login reply is dispatched, the button is enabled here.
    main.cmdPage->setEnabled(true);
    QTest::mouseClick(main.cmdPage, Qt::LeftButton);
    // The pager window may not exist yet, so the pointer is tested before its visibility.
    return QTest::qWaitFor(
        [this] { return windows().frmPager() && windows().frmPager()->isVisible(); });
}

FrmPager& PagerClient::w()
{
    return *windows().frmPager();
}

bool switchToPager(PagerClient& c)
{
    c.client().start();
    QSignalSpy reply(c.client().w().tcpServer, &SocketControlArray::dataArrival);
    return reply.wait(10000) && c.pressPager();
}

std::unique_ptr<QTcpSocket> connectSender(quint16 port, const QString& host)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(host), port);
    return socket;
}

bool waitClosed(QTcpSocket& socket, int ms)
{
    QDeadlineTimer deadline(ms);
    while (socket.state() != QAbstractSocket::UnconnectedState) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

bool sendOne(quint16 port, const QByteArray& bytes, const QString& host)
{
    auto socket = connectSender(port, host);
    // The connection may still be under way; the socket buffers the bytes, and the events run by
    // waitClosed() send them.
    socket->write(bytes);
    return waitClosed(*socket);
}
