/*
 * Checks that wave data is read and written to the expected byte layout, that samples convert
 * between formats, and that the shipped prompt files fit their limits. Test data is mostly built
 * in memory from the chunk helpers, so a row can damage one part of an otherwise good file.
 * Functions ending in _data fill a table, and Qt Test then runs the function of the same name once
 * for each row. The encoder's output also goes back through the parser, which ties both to one
 * layout. The prompt test works on files from disk instead.
 */
#include "ClientTestMain.h"
#include "WaveBytes.h"
#include "audio/PcmConversion.h"
#include "audio/WaveFile.h"
#include "core/ProgramFolder.h"

#include "TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace wavebytes;

class TestWaveFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The good rows give format and samples to expect; the bad ones share a helper, since a
    // refused file has no format to compare.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QByteArray>("samples"); // the bytes that must be found

        // The eight bytes differ from each other, so a slice taken at a wrong offset shows up.
        // Eight also divides evenly into the 2-byte and 4-byte frames used below.
        const QByteArray s8("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        const QByteArray plain = pcmFile(1, 11025, 16, s8);
        const QByteArray fmt16 = chunk("fmt ", fmtBody(1, 1, 11025, 16));

        QTest::newRow("mono 16-bit") << plain << true << 11025 << 1 << 16 << s8;
        QTest::newRow("stereo 8-bit") << pcmFile(2, 8000, 8, s8) << true << 8000 << 2 << 8 << s8;
        QTest::newRow("stereo 16-bit 44.1k")
            << pcmFile(2, 44100, 16, s8) << true << 44100 << 2 << 16 << s8;
        // Chunks may come in any order, and one with an odd size is followed by a pad byte that
        // its size does not count. "abc" takes 4 bytes after its header and "12345" takes 6; a
        // parser that forgets the pad looks for the next chunk one byte early.
        QTest::newRow("data first, odd extra chunk padded")
            << riff(chunk("LIST", "abc") + chunk("data", s8) + chunk("JUNK", "12345") + fmt16)
            << true << 11025 << 1 << 16 << s8;
        // The body is 18 bytes instead of 16, so the parser has to step on by the stated size and
        // not by a fixed one.
        QTest::newRow("longer fmt chunk (extension bytes)")
            << riff(chunk("fmt ", fmtBody(1, 1, 11025, 16) + u16(0)) + chunk("data", s8)) << true
            << 11025 << 1 << 16 << s8;
        QTest::newRow("zero data")
            << pcmFile(1, 11025, 16, {}) << true << 11025 << 1 << 16 << QByteArray();
        // The third argument replaces the size written in the chunk header. The header says
        // 100000, 8 bytes follow, and the samples end where the file ends.
        QTest::newRow("data claims more than present")
            << riff(fmt16 + chunk("data", s8, 100000)) << true << 11025 << 1 << 16 << s8;
        // 0xFFFFFFFF would become -1 in a signed 32-bit size. It has to be cut to the 8 bytes
        // present like any other size that is too large.
        QTest::newRow("data size unset by a streaming writer")
            << riff(fmt16 + chunk("data", s8, 0xFFFFFFFF)) << true << 11025 << 1 << 16 << s8;
        // A mono 16-bit frame is 2 bytes, so 7 bytes hold three whole frames and the size must
        // come out as 6.
        QTest::newRow("partial last frame dropped")
            << riff(fmt16 + chunk("data", s8.left(7))) << true << 11025 << 1 << 16 << s8.left(6);

        const auto bad = [](const char* name, const QByteArray& bytes) {
            QTest::newRow(name) << bytes << false << 0 << 0 << 0 << QByteArray();
        };
        bad("empty", {});
        bad("truncated header", plain.left(30));
        // The RIFF header takes 12 bytes and the chunk header 8, which leaves 10 of the 16 body
        // bytes of the format chunk.
        bad("fmt chunk cut short", plain.left(12 + 8 + 10));
        bad("not RIFF", "RIFX" + plain.mid(4));
        bad("not WAVE", plain.left(8) + "AVI " + plain.mid(12));
        bad("no data chunk", riff(fmt16));
        bad("no fmt chunk", riff(chunk("data", s8)));
        // The 14 bytes kept end just before the 2-byte field for bits per sample, so the sample
        // width is unknown.
        bad("fmt too small",
            riff(chunk("fmt ", fmtBody(1, 1, 11025, 16).left(14)) + chunk("data", s8)));
        // This size catches offset sums done in 32 bits. The chunk's body starts at 20, and 20 +
        // 0xFFFFFFF0 wraps round to 4, which would send the parser back to the start of the file.
        bad("huge chunk before fmt",
            riff(chunk("JUNK", "ab", 0xFFFFFFF0) + fmt16 + chunk("data", s8)));
        // Format tag 3 marks floating-point samples; the good rows use tag 1, plain PCM.
        bad("float samples", riff(chunk("fmt ", fmtBody(3, 1, 11025, 32)) + chunk("data", s8)));
        bad("24-bit", pcmFile(1, 11025, 24, s8));
        bad("no channels", pcmFile(0, 11025, 16, s8));
        bad("six channels", pcmFile(6, 11025, 16, s8));
        bad("rate zero", pcmFile(1, 0, 16, s8));
        bad("two fmt chunks", riff(fmt16 + fmt16 + chunk("data", s8)));
    }
    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const std::optional<WaveFile> wave = WaveFile::parse(bytes);
        // A mismatch leaves the function here, and refused rows return on the next line, so wave
        // holds a value wherever it is dereferenced below.
        QCOMPARE(wave.has_value(), valid);
        if (!valid) return;
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(QByteArray, samples);
        QCOMPARE(wave->format.sampleRate(), rate);
        QCOMPARE(wave->format.channelCount(), channels);
        QCOMPARE(wave->format.bytesPerSample() * 8, bits);
        // The parser reports a place in the bytes it was given, so the samples are cut out of that
        // same array.
        QCOMPARE(bytes.mid(wave->dataOffset, wave->dataSize), samples);
    }

    // Spells out the 44 header bytes, with numbers in little-endian order. For 4 sample bytes the
    // RIFF size is 36 + 4 = 40 (28000000), and the byte rate is 11025 * 2 = 22050 (22560000).
    void encodeWritesTheStandardHeader()
    {
        QAudioFormat f;
        f.setSampleRate(11025);
        f.setChannelCount(1);
        f.setSampleFormat(QAudioFormat::Int16);
        // The length is passed because the data contains a zero byte, at which a plain C string
        // would end.
        const QByteArray samples("\x10\x00\xF0\xFF", 4);
        const QByteArray expected = QByteArray::fromHex("52494646"
                                                        "28000000"
                                                        "57415645"
                                                        "666d7420"
                                                        "10000000"
                                                        "0100"
                                                        "0100"
                                                        "112b0000"
                                                        "22560000"
                                                        "0200"
                                                        "1000"
                                                        "64617461"
                                                        "04000000") +
                                    samples;
        const QByteArray encoded = WaveFile::encode(f, samples);
        QCOMPARE(encoded.toHex(), expected.toHex());
        const auto back = WaveFile::parse(encoded);
        QVERIFY(back);
        QCOMPARE(back->format, f);
        QCOMPARE(encoded.mid(back->dataOffset, back->dataSize), samples);
    }

    // Formats that have no 16-bit or 8-bit PCM form, or no channels, must give an empty result
    // instead of a header with wrong numbers.
    void encodeRefusesWhatPcmCannotHold_data()
    {
        QTest::addColumn<int>("sampleFormat");
        QTest::addColumn<int>("channels");
        QTest::newRow("float") << int(QAudioFormat::Float) << 1;
        QTest::newRow("unset") << int(QAudioFormat::Unknown) << 1;
        QTest::newRow("no channels") << int(QAudioFormat::Int16) << 0;
    }
    void encodeRefusesWhatPcmCannotHold()
    {
        QFETCH(int, sampleFormat);
        QFETCH(int, channels);
        QAudioFormat f;
        f.setSampleRate(8000);
        f.setChannelCount(channels);
        f.setSampleFormat(QAudioFormat::SampleFormat(sampleFormat));
        QVERIFY(WaveFile::encode(f, "abcd").isEmpty());
    }

    void conversion_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<int>("inFormat");
        QTest::addColumn<int>("inChannels");
        QTest::addColumn<int>("outFormat");
        QTest::addColumn<int>("outChannels");
        QTest::addColumn<QByteArray>("out");
        const int u8 = QAudioFormat::UInt8, s16 = QAudioFormat::Int16;
        // Unsigned 8-bit samples have their zero at 0x80. So 0x80 becomes 0, 0xC0 becomes 0x40 *
        // 256 = 0x4000 (bytes 00 40), and 0x00 becomes -32768 (bytes 00 80), each written twice
        // for the two channels.
        QTest::newRow("8-bit mono to 16-bit stereo")
            << QByteArray("\x80\xC0\x00", 3) << u8 << 1 << s16 << 2
            << QByteArray::fromHex("00000000"
                                   "00400040"
                                   "00800080");
        // The first frame holds 0x4000 and 0x2000, whose mean is 0x3000. The second holds two
        // equal negative values and must keep its sign.
        QTest::newRow("stereo to mono averages") << QByteArray::fromHex("0040"
                                                                        "0020"
                                                                        "00c0"
                                                                        "00c0")
                                                 << s16 << 2 << s16 << 1
                                                 << QByteArray::fromHex("0030"
                                                                        "00c0");
        // Three bytes make one 16-bit sample and a leftover byte. 0x4000 / 256 + 128 = 192, which
        // is 0xC0, and the leftover gives no output.
        QTest::newRow("partial frame dropped") << QByteArray::fromHex("0040"
                                                                      "00")
                                               << s16 << 1 << u8 << 1 << QByteArray("\xC0", 1);
    }
    void conversion()
    {
        QFETCH(QByteArray, in);
        QFETCH(int, inFormat);
        QFETCH(int, inChannels);
        QFETCH(int, outFormat);
        QFETCH(int, outChannels);
        QFETCH(QByteArray, out);
        QAudioFormat from, to;
        from.setSampleRate(8000);
        from.setChannelCount(inChannels);
        from.setSampleFormat(QAudioFormat::SampleFormat(inFormat));
        // Copying keeps the sample rate equal on both sides, so the rows test sample format and
        // channel count and no change of rate.
        to = from;
        to.setChannelCount(outChannels);
        to.setSampleFormat(QAudioFormat::SampleFormat(outFormat));
        QCOMPARE(pcm::convert(in, from, to).toHex(), out.toHex());
    }

    // The delivered prompts are real wave files whatever their extension,
    // small, and short enough for a prompt.
    void promptAssets_data()
    {
        QTest::addColumn<QString>("name");
        // The rows come from the program's own list, so a prompt added there is tested here
        // without a change to this table.
        for (const QString& name : ProgramFolder::promptFiles())
            QTest::newRow(qPrintable(name)) << name;
    }
    void promptAssets()
    {
        QFETCH(QString, name);
        QFile file(QDir(testShareDir()).filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.size() < 60 * 1024);
        const auto wave = WaveFile::parse(bytes);
        QVERIFY(wave);
        QCOMPARE(wave->format.channelCount(), 1);
        QCOMPARE(wave->format.sampleFormat(), QAudioFormat::Int16);
        QVERIFY(wave->format.sampleRate() >= 8000 && wave->format.sampleRate() <= 16000);
        // durationForBytes gives microseconds, hence the division. The size limit above keeps the
        // cast to 32 bits in range, and it also shortens what fits: at 16000 Hz a second takes
        // 32000 bytes, so 60 KB ends at about 1.9 seconds.
        const qint64 ms = wave->format.durationForBytes(qint32(wave->dataSize)) / 1000;
        QVERIFY2(ms >= 700 && ms <= 2500, qPrintable(QString::number(ms)));
    }
};

// Q_OBJECT is used in a .cpp file here, so the generated .moc has to be included after the class;
// it holds the slot table from which Qt Test finds the tests.
KESTRA_CLIENT_GUILESS_TEST_MAIN(TestWaveFile)
#include "test_wavefile.moc"
