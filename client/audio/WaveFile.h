#pragma once
// The RIFF WAVE container for uncompressed PCM sound: the recording that is
// sent, the message that is received and the prompt sounds. A received file
// is outside input, so parsing checks every size against the bytes present
// and rejects what it cannot play instead of guessing.

#include <QAudioFormat>
#include <QByteArray>
#include <QByteArrayView>

#include <optional>

struct WaveFile {
    QAudioFormat format;
    // Where the sample bytes lie inside the parsed buffer; always a whole
    // number of frames and never beyond the buffer's end.
    qsizetype dataOffset = 0;
    qsizetype dataSize = 0;

    // Finds the "fmt " and "data" chunks in any order among other chunks.
    // Accepts PCM with 8 or 16 bits, one or two channels, any sensible rate.
    // A data chunk that claims more bytes than the file holds (a file cut
    // short, or a writer that never filled in the size) yields the frames
    // that are there.
    static std::optional<WaveFile> parse(QByteArrayView bytes);

    // The standard 44-byte header for PCM of the given format (8-bit unsigned
    // or 16-bit signed) and data size; empty when the format cannot be
    // written that way or the size does not fit the 32-bit fields.
    static QByteArray header(const QAudioFormat& format, qsizetype dataSize);

    // Header followed by the samples; empty when header() refuses.
    static QByteArray encode(const QAudioFormat& format, QByteArrayView pcm);
};
