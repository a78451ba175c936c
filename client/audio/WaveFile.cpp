/*
 * Reads and writes the RIFF WAVE container around PCM samples. parse() walks the chunks of a
 * buffer, has formatFromChunk() judge the format, and returns offsets into that buffer without
 * copying samples. In the other direction, encode() puts the result of header() in front of the
 * samples. Both directions go through little-endian helpers, so the host's byte order does not
 * matter.
 */
#include "WaveFile.h"

#include <QtEndian>

#include <limits>

namespace {

constexpr qsizetype HeaderSize = 44;
constexpr quint16 PcmTag = 1;
constexpr int MinRate = 1000;
constexpr int MaxRate = 384000;

// Does no bounds check: the caller must have made sure that the bytes from `at` on exist. The read
// goes through a byte pointer, so `at` need not be aligned.
quint16 u16At(QByteArrayView b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.data() + at);
}
quint32 u32At(QByteArrayView b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.data() + at);
}

std::optional<QAudioFormat> formatFromChunk(QByteArrayView fmt)
{
    // The fields read below end at byte 16, so this size check covers them all; a longer chunk is
    // accepted and its extra bytes are ignored.
    if (fmt.size() < 16 || u16At(fmt, 0) != PcmTag) return std::nullopt;
    const quint16 channels = u16At(fmt, 2);
    const quint32 rate = u32At(fmt, 4);
    const quint16 bits = u16At(fmt, 14);
    if (channels < 1 || channels > 2 || rate < MinRate || rate > MaxRate) return std::nullopt;
    QAudioFormat format;
    if (bits == 8)
        format.setSampleFormat(QAudioFormat::UInt8);
    else if (bits == 16)
        format.setSampleFormat(QAudioFormat::Int16);
    else
        return std::nullopt;
    format.setChannelCount(channels);
    format.setSampleRate(int(rate));
    return format;
}

void putU16(char* at, quint16 v)
{
    qToLittleEndian(v, at);
}
void putU32(char* at, quint32 v)
{
    qToLittleEndian(v, at);
}

} // namespace

std::optional<WaveFile> WaveFile::parse(QByteArrayView bytes)
{
    if (bytes.size() < 12 || bytes.first(4) != "RIFF" || bytes.sliced(8, 4) != "WAVE")
        return std::nullopt;

    std::optional<QAudioFormat> format;
    qsizetype dataOffset = -1;
    qsizetype dataSize = 0;
    // Chunk sizes are 32-bit and untrusted: 64-bit arithmetic and a check
    // against the remaining bytes keep every access inside the buffer.
    qsizetype at = 12;
    // Goes on until both chunks are found, so data may come before the format; anything after the
    // second one is not looked at.
    while (at + 8 <= bytes.size() && (!format || dataOffset < 0)) {
        const QByteArrayView id = bytes.sliced(at, 4);
        const qint64 size = u32At(bytes, at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = bytes.size() - body;
        if (id == "fmt ") {
            // A format chunk must be whole, as slicing past the end is not allowed, while a data
            // chunk may be cut short. A second one of either kind met here rejects the file.
            if (format || size > available) return std::nullopt;
            format = formatFromChunk(bytes.sliced(body, size));
            if (!format) return std::nullopt;
        } else if (id == "data") {
            if (dataOffset >= 0) return std::nullopt;
            dataOffset = body;
            dataSize = qsizetype(std::min<qint64>(size, available));
        }
        // A chunk of 5 bytes moves `at` on by 8 + 5 + 1 = 14. A size beyond the buffer puts `at`
        // past its end, which ends the loop.
        at = body + size + (size & 1); // chunks are padded to an even length
    }
    if (!format || dataOffset < 0) return std::nullopt;

    WaveFile wave;
    wave.format = *format;
    wave.dataOffset = dataOffset;
    const int frame = format->bytesPerFrame();
    // Drops a partial last frame: with 16-bit stereo a frame is 4 bytes, so 10 bytes become 8.
    wave.dataSize = dataSize - dataSize % frame;
    return wave;
}

QByteArray WaveFile::header(const QAudioFormat& format, qsizetype dataSize)
{
    const auto sampleFormat = format.sampleFormat();
    if (sampleFormat != QAudioFormat::UInt8 && sampleFormat != QAudioFormat::Int16) return {};
    // The RIFF size field holds dataSize + 36, so the limit is 36 below the 32-bit maximum.
    if (format.channelCount() < 1 || format.sampleRate() < 1 || dataSize < 0 ||
        dataSize > qsizetype(std::numeric_limits<quint32>::max()) - (HeaderSize - 8))
        return {};

    const quint16 channels = quint16(format.channelCount());
    const quint16 blockAlign = quint16(format.bytesPerFrame());
    const quint32 rate = quint32(format.sampleRate());
    QByteArray h(HeaderSize, '\0');
    char* p = h.data();
    memcpy(p, "RIFF", 4);
    putU32(p + 4, quint32(HeaderSize - 8 + dataSize));
    memcpy(p + 8, "WAVEfmt ", 8);
    putU32(p + 16, 16);
    putU16(p + 20, PcmTag);
    putU16(p + 22, channels);
    putU32(p + 24, rate);
    // Bytes per second: 11025 Hz mono 16-bit has a blockAlign of 2 and gives 22050.
    putU32(p + 28, rate * blockAlign);
    putU16(p + 32, blockAlign);
    putU16(p + 34, quint16(format.bytesPerSample() * 8));
    memcpy(p + 36, "data", 4);
    putU32(p + 40, quint32(dataSize));
    return h;
}

QByteArray WaveFile::encode(const QAudioFormat& format, QByteArrayView pcm)
{
    QByteArray out = header(format, pcm.size());
    if (!out.isEmpty()) out.append(pcm);
    return out;
}
