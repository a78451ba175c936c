/*
 * Sends messages in lock step over one connection: each answer in onData() triggers the next
 * write, and an unexpected one aborts the link for good. Every body is kept in `attempted` before
 * its request goes out, so an upload cut at whatever point can still be recognised.
 * mailboxProblem() later logs in as the recipient and holds the stored messages against those
 * records.
 */
#include "Uploader.h"

#include "RawClient.h"
#include "wire/Wire.h"

#include <QHostAddress>
#include <QRandomGenerator>

namespace {
const QString Sender = QStringLiteral("sender@example.org");
} // namespace

QByteArray bodyOf(const QByteArray& tag, int size)
{
    QByteArray out = tag + '|';
    out.reserve(size);
    // The filling can be told apart by tag and place, so mixed-up or shifted data shows. With seed
    // 7, byte 10 is (7 + 1310) % 251 = 62.
    const auto seed = static_cast<unsigned>(qHash(tag));
    for (int i = static_cast<int>(out.size()); i < size; ++i)
        out.append(static_cast<char>((seed + static_cast<unsigned>(i) * 131u) % 251u));
    return out;
}

QByteArray tagOf(const QByteArray& body)
{
    // The first bar ends the tag, so a tag prefix must not contain one; bars in the filling do no
    // harm.
    return body.left(body.indexOf('|'));
}

Uploader::Uploader(quint16 port, QString recipient, const QString& tagPrefix, int maxBytes)
    : m_recipient(std::move(recipient)), m_prefix(tagPrefix), m_maxBytes(maxBytes)
{
    QObject::connect(&m_socket, &QTcpSocket::connected, this,
                     [this] { m_socket.write("L" + wire::toWire(Sender)); });
    QObject::connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onData(); });
    m_socket.connectToHost(QHostAddress::LocalHost, port);
}

void Uploader::next()
{
    const QByteArray tag = QStringLiteral("%1-m%2").arg(m_prefix).arg(m_count++).toLatin1();
    const int size = QRandomGenerator::global()->bounded(1, m_maxBytes);
    // Raised to hold the tag and its bar at least: a draw of 2 for tag "a-m0" becomes 5.
    m_body = bodyOf(tag, std::max<int>(size, static_cast<int>(tag.size()) + 1));
    attempted.insert(tag, m_body);
    m_step = Step::Request;
    m_socket.write("S" + wire::toWire(m_recipient));
}

void Uploader::onData()
{
    const QByteArray in = m_socket.readAll();
    switch (m_step) {
    case Step::Login:
        next();
        return;
    case Step::Request:
        if (in != "G") return m_socket.abort();
        m_step = Step::Size;
        m_socket.write(wire::encodeInt32(static_cast<qint32>(m_body.size())));
        return;
    case Step::Size:
        if (in != "g") return m_socket.abort();
        m_step = Step::Data;
        m_socket.write(m_body);
        return;
    case Step::Data:
        if (in != "Message stored") return m_socket.abort();
        // Must come before next(), which replaces m_body.
        acknowledged.insert(tagOf(m_body));
        next();
        return;
    }
}

QString mailboxProblem(quint16 port, const QString& recipient,
                       const QList<const Uploader*>& uploaders)
{
    // Keyed by tag alone, so the uploaders need different prefixes or one's bodies would replace
    // another's.
    QHash<QByteArray, QByteArray> attempted;
    for (const Uploader* up : uploaders)
        attempted.insert(up->attempted);
    RawClient owner(port);
    const QByteArray reply = owner.login(recipient);
    if (reply.size() <= wire::LeadFieldLength) return QStringLiteral("no login reply");
    QSet<QByteArray> listed;
    for (const QByteArray& line : listLines(reply)) {
        const QByteArray body = owner.retrieve(line);
        const QByteArray tag = tagOf(body);
        // Whole: the body sent, and the size the line gives.
        if (!attempted.contains(tag) || body != attempted.value(tag) ||
            !line.contains(" " + QByteArray::number(body.size()) + " bytes"))
            return QStringLiteral("listed but not whole: ") + QString::fromLatin1(line);
        // A listed message need not have been acknowledged: it may have been stored and its answer
        // lost. Only the reverse, checked below, is a loss.
        listed.insert(tag);
    }
    for (const Uploader* up : uploaders)
        for (const QByteArray& tag : std::as_const(up->acknowledged))
            if (!listed.contains(tag))
                return QStringLiteral("acknowledged but lost: ") + QString::fromLatin1(tag);
    return {};
}
