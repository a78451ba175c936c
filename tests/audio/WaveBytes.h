#pragma once
// Builders for wave-file fixtures: chunks laid out by hand so that a test
// can put them in any order, cut them short or lie about their sizes.

#include <QByteArray>
#include <QtEndian>

namespace wavebytes {

inline QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A chunk whose size field says `claimedSize` (default: the body's size),
// padded to an even length as the format requires.
inline QByteArray chunk(const char* id, const QByteArray& body, qint64 claimedSize = -1)
{
    QByteArray c =
        QByteArray(id, 4) + u32(quint32(claimedSize < 0 ? body.size() : claimedSize)) + body;
    if (body.size() % 2) c.append('\0');
    return c;
}

inline QByteArray fmtBody(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
{
    const quint16 align = quint16(channels * bits / 8);
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits);
}

inline QByteArray riff(const QByteArray& chunks)
{
    return "RIFF" + u32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// A plain PCM file: "fmt " then "data".
inline QByteArray pcmFile(quint16 channels, quint32 rate, quint16 bits, const QByteArray& samples)
{
    return riff(chunk("fmt ", fmtBody(1, channels, rate, bits)) + chunk("data", samples));
}

} // namespace wavebytes
