/*
 * Converts by way of a common float range from -1 to 1: each output sample is read from the input
 * frame, mixed or copied across channels, then written in the target format. Going through float
 * keeps the channel logic independent of the sample formats.
 */
#include "PcmConversion.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace pcm {

namespace {

// Each integer format is divided by half its range, so silence is 0: for UInt8, 128 gives 0, 0
// gives -1 and 255 gives about 0.992.
float readSample(const char* at, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return (float(quint8(*at)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16:
        return float(qFromLittleEndian<qint16>(at)) / 32768.0f;
    case QAudioFormat::Int32:
        return float(double(qFromLittleEndian<qint32>(at)) / 2147483648.0);
    case QAudioFormat::Float: {
        float v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    default:
        return 0.0f;
    }
}

void writeSample(char* at, QAudioFormat::SampleFormat format, float v)
{
    // Full scale positive has no exact integer form: 1.0 in Int16 would be 32768, so the inner
    // clamp brings it to 32767.
    v = std::clamp(v, -1.0f, 1.0f);
    switch (format) {
    case QAudioFormat::UInt8:
        *at = char(quint8(std::clamp(v * 128.0f + 128.0f, 0.0f, 255.0f)));
        break;
    case QAudioFormat::Int16:
        qToLittleEndian(qint16(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)), at);
        break;
    case QAudioFormat::Int32:
        // Computed in double because a float cannot hold 2147483647; it would round up to
        // 2147483648 and overflow the cast.
        qToLittleEndian(qint32(std::clamp(double(v) * 2147483648.0, -2147483648.0, 2147483647.0)),
                        at);
        break;
    case QAudioFormat::Float:
        std::memcpy(at, &v, sizeof v);
        break;
    default:
        break;
    }
}

} // namespace

QByteArray convert(QByteArrayView samples, const QAudioFormat& from, const QAudioFormat& to)
{
    // Valid formats have at least one channel and a known sample size, so the divisions below
    // cannot be by zero.
    if (!from.isValid() || !to.isValid() || from.sampleRate() != to.sampleRate()) return {};
    const int inChannels = from.channelCount();
    const int outChannels = to.channelCount();
    const int inSample = from.bytesPerSample();
    const int outSample = to.bytesPerSample();
    // Whole frames only: 10 bytes of stereo Int16, at 4 bytes a frame, give 2 frames.
    const qsizetype frames = samples.size() / from.bytesPerFrame();

    QByteArray out(frames * to.bytesPerFrame(), Qt::Uninitialized);
    const char* in = samples.data();
    char* o = out.data();
    for (qsizetype f = 0; f < frames; ++f) {
        for (int c = 0; c < outChannels; ++c) {
            float v = 0.0f;
            if (outChannels == 1) {
                for (int i = 0; i < inChannels; ++i)
                    v += readSample(in + i * inSample, from.sampleFormat());
                v /= float(inChannels);
            } else {
                // The index stops at the last input channel, so with mono input both outputs read
                // channel 0.
                v = readSample(in + std::min(c, inChannels - 1) * inSample, from.sampleFormat());
            }
            writeSample(o + c * outSample, to.sampleFormat(), v);
        }
        in += from.bytesPerFrame();
        o += to.bytesPerFrame();
    }
    return out;
}

} // namespace pcm
