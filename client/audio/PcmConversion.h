#pragma once
// Sample conversion for when the sound device refuses a file's own format:
// between sample formats and between one and two channels, at the same rate
// (the sound server resamples; it does not take every sample format).

#include <QAudioFormat>
#include <QByteArray>
#include <QByteArrayView>

namespace pcm {

// Interleaved samples of `from` as samples of `to`. Mono becomes stereo by
// copying, stereo becomes mono by averaging. A trailing partial frame is
// dropped. Empty when either format is unset or the rates differ.
QByteArray convert(QByteArrayView samples, const QAudioFormat& from, const QAudioFormat& to);

} // namespace pcm
