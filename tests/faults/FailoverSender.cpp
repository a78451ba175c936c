/*
 * Runs the upload dialogue as a state machine driven by socket signals. A connection sends the
 * login, and each expected answer in onData() moves m_step on, until "Message stored" starts the
 * next message. Every loss of the link passes through onClosed(), which books the outcome by
 * m_step and starts the retry timer. Once finish() is called, the current upload plays out and no
 * new connection is made.
 */
#include "FailoverSender.h"

#include "Uploader.h"
#include "wire/Wire.h"

#include <QHostAddress>
#include <QRandomGenerator>

FailoverSender::FailoverSender(quint16 port, QString recipient, QString tagPrefix, int maxBytes)
    : m_port(port), m_recipient(std::move(recipient)), m_prefix(std::move(tagPrefix)),
      m_maxBytes(maxBytes)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(100);
    connect(&m_retry, &QTimer::timeout, this, &FailoverSender::connectAgain);
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_step = Step::Login;
        m_socket.write("L" + wire::toWire(QStringLiteral("sender@example.org")));
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &FailoverSender::onData);
    connect(&m_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::UnconnectedState) onClosed();
    });
    connectAgain();
}

void FailoverSender::connectAgain()
{
    if (m_finishing) return;
    m_step = Step::Login;
    m_socket.connectToHost(QHostAddress::LocalHost, m_port);
}

void FailoverSender::next()
{
    // Idle is set before closing, so that onClosed() does not book this wanted close as refused.
    if (m_finishing) {
        m_step = Step::Idle;
        m_socket.disconnectFromHost();
        return;
    }
    m_tag = QStringLiteral("%1-m%2").arg(m_prefix).arg(m_count++).toLatin1();
    // The random part is 1 to m_maxBytes - 1, added to the tag and its bar: tag "a-m0" with a draw
    // of 1 gives 6 bytes.
    m_body = bodyOf(m_tag, QRandomGenerator::global()->bounded(1, m_maxBytes) + m_tag.size() + 1);
    attempted.insert(m_tag, m_body);
    m_bodyOut = false;
    m_step = Step::Request;
    m_socket.write("S" + wire::toWire(m_recipient));
}

void FailoverSender::onData()
{
    const QByteArray in = m_socket.readAll();
    switch (m_step) {
    case Step::Idle:
        return;
    case Step::Login:
        if (in.startsWith("REFUSED")) return giveUp();
        return next();
    case Step::Request:
        if (in != "G") return giveUp();
        m_step = Step::Size;
        m_socket.write(wire::encodeInt32(qint32(m_body.size())));
        return;
    case Step::Size:
        if (in != "g") return giveUp();
        m_step = Step::Data;
        m_socket.write(m_body);
        m_bodyOut = true;
        return;
    case Step::Data:
        if (in != "Message stored") return giveUp();
        acknowledged.insert(m_tag);
        return next();
    }
}

void FailoverSender::giveUp()
{
    // Counted here and set to Idle first: abort() leads into onClosed(), which would otherwise
    // count it again. onClosed() also starts the retry.
    ++refused;
    m_step = Step::Idle;
    m_socket.abort();
}

void FailoverSender::onClosed()
{
    if (m_step == Step::Data && m_bodyOut)
        cut.insert(m_tag);
    else if (m_step != Step::Idle)
        ++refused;
    m_step = Step::Idle;
    if (!m_finishing) m_retry.start();
}
