/*
 * Converts integers and text to and from their wire bytes, independent of the machine's byte
 * order.
 */
#include "wire/Wire.h"

namespace wire {

QByteArray encodeInt32(qint32 value)
{
    const auto u = static_cast<quint32>(value);
    QByteArray out(4, '\0');
    // The lowest byte goes first: 300 becomes 2C 01 00 00, and -2 becomes FE FF FF FF.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return out;
}

qint32 decodeInt32(const QByteArray& bytes)
{
    quint32 u = 0;
    // Going through quint8 stops a byte such as 0x80 from being sign-extended over the higher
    // bytes.
    for (int i = 0; i < 4 && i < bytes.size(); ++i)
        u |= static_cast<quint32>(static_cast<quint8>(bytes[i])) << (8 * i);
    return static_cast<qint32>(u);
}

QByteArray toWire(const QString& text)
{
    return text.toLatin1();
}

bool carries(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF) return false;
    return true;
}

QString fromWire(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace wire
