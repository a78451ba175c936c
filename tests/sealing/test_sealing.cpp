// Sealed voice mail below the flows: the encryption key file, the record
// that binds it to an identity key, sealing and opening, and what every
// kind of damage or mix-up gives when a message is opened.

#include "ClientTestMain.h"
#include "core/CorrespondentPins.h"
#include "core/ModulePath.h"
#include "keys/OpenSslKeyPair.h"
#include "sealing/SealingApi.h"
#include "sealing/SealingRecord.h"
#include "wire/SealingWire.h"

#include <QFile>
#include <QLibrary>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Holds two separate key pairs: the identity key signs and its certificate proves the signature,
// while the encryption keys open what was sealed to their public half.
struct Person {
    QString address;
    QByteArray identityKeyPem;
    QByteArray certificateDer;
    sealing::EncryptionKeys keys;
};

Person person(const QString& address)
{
    const auto pair = keys::makeKeyPairWithOpenSsl(address);
    Q_ASSERT(pair);
    // The key stays PEM because seal and makeRecord take it so; the certificate is turned into
    // DER, the form that open and verifiedRecordKey are given.
    return Person{address, pair->key, QSslCertificate(pair->certificate).toDer(),
                  *sealing::EncryptionKeys::make()};
}

// Makes the same 40000 bytes at every run. i * 7 alone would repeat every 256 bytes; i / 251
// shifts the pattern, so that i = 0 gives 0 but i = 256 gives 1793, which is 1 as a byte. Blocks
// swapped or repeated on the way would therefore show in a comparison.
QByteArray recording()
{
    QByteArray audio = "RIFF";
    for (int i = 0; audio.size() < 40000; ++i)
        audio += char(i * 7 + i / 251);
    return audio;
}

// The recipient's address is passed apart from the person whose key is used, so a test can seal to
// one person's key and name another in the message. The time is fixed, so that the opened message
// can be compared with it.
QByteArray sealFor(const Person& from, const Person& to, const QString& recipientAddress,
                   const QByteArray& audio)
{
    const auto sealed = sealing::seal({audio, from.address, recipientAddress, 1798000000,
                                       from.identityKeyPem, to.keys.publicKey()});
    Q_ASSERT(sealed);
    return *sealed;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Lets the enum be a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(sealing::OpenFailure)

class TestSealing : public QObject {
    Q_OBJECT
    const Person alice = person("alice@example.org");
    // alice, bob and mallory are made once with the test object and shared by all tests; being
    // const, no test can change them for the next.
    const Person bob = person("bob@example.org");
    const Person mallory = person("mallory@example.org");
    const QByteArray audio = recording();

private Q_SLOTS:
    void opensToTheSendersRecordingByteForByte()
    {
        const QByteArray sealed = sealFor(alice, bob, " Bob@Example.org ", audio);
        QVERIFY(sealing::looksSealed(sealed));
        // A stretch of 64 bytes from inside the recording must not be found in the sealed message,
        // so the audio is not carried in the clear.
        QVERIFY(!sealed.contains(audio.mid(1000, 64)));
        const auto opened = sealing::open(
            {sealed, &bob.keys, "bob@example.org", "Alice@example.org", alice.certificateDer});
        QCOMPARE(opened.failure, sealing::OpenFailure::None);
        QCOMPARE(opened.message.audio, audio);
        QCOMPARE(opened.message.sender, QString("alice@example.org"));
        QCOMPARE(opened.message.recipient, QString("bob@example.org"));
        QCOMPARE(opened.message.time, 1798000000);
    }

    // Everything that can be wrong with a message on its way, each caught
    // before any byte of it is taken as the recording.
    void openFailures_data()
    {
        QTest::addColumn<QByteArray>("sealed");
        QTest::addColumn<int>("opener"); // 0 bob, 1 mallory
        QTest::addColumn<QString>("namedSender");
        QTest::addColumn<QByteArray>("senderCertificate");
        QTest::addColumn<sealing::OpenFailure>("failure");
        using F = sealing::OpenFailure;
        // The rows start from this one good message and differ from a valid call in what the row
        // is named after, so the expected failure can be put down to that.
        const QByteArray good = sealFor(alice, bob, bob.address, audio);
        // Changes a single bit in a copy and keeps the length, the smallest damage there can be.
        auto flipped = [&](qsizetype at) {
            QByteArray b = good;
            b[at] = char(b[at] ^ 0x01);
            return b;
        };
        const QString a = alice.address;
        const QByteArray cert = alice.certificateDer;
        QTest::newRow("tampered byte in the body")
            << flipped(good.size() / 2) << 0 << a << cert << F::CannotOpen;
        // Offsets count from zero, so SealedPrefixBytes is the index of the first byte behind the
        // prefix, where the one-time key begins.
        QTest::newRow("tampered one-time key")
            << flipped(sealing::SealedPrefixBytes) << 0 << a << cert << F::CannotOpen;
        QTest::newRow("tampered tag")
            << flipped(good.size() - 1) << 0 << a << cert << F::CannotOpen;
        QTest::newRow("truncated by a byte") << good.chopped(1) << 0 << a << cert << F::CannotOpen;
        QTest::newRow("truncated to the prefix")
            << good.left(sealing::SealedPrefixBytes) << 0 << a << cert << F::CannotOpen;
        // The byte right behind the magic is the version. A changed one is reported as such and
        // not as CannotOpen, so a message in an unknown format can be told from a damaged one.
        QTest::newRow("wrong version")
            << flipped(sealing::SealedMagicBytes) << 0 << a << cert << F::UnknownVersion;
        // The recording starts with "RIFF" and not with the magic, so it is recognised as not
        // sealed at all.
        QTest::newRow("plain recording") << audio << 0 << a << cert << F::NotSealed;
        QTest::newRow("wrong recipient key") << good << 1 << a << cert << F::CannotOpen;
        // Sealed to mallory's key but addressed to bob: mallory cannot
        // pass bob's mail on as if it had been written to her.
        QTest::newRow("header names another recipient")
            << sealFor(alice, mallory, bob.address, audio) << 1 << a << cert << F::NotForUs;
        // The certificate is mallory's too, so alice's signature would not fit it either. The
        // expected OtherSender shows that the names are compared before the signature is judged.
        QTest::newRow("server names another sender")
            << good << 0 << mallory.address << mallory.certificateDer << F::OtherSender;
        // An empty certificate means that none is known for the sender, which is told apart from
        // one that does not fit.
        QTest::newRow("unknown sender") << good << 0 << a << QByteArray() << F::UnknownSender;
        QTest::newRow("changed sender key")
            << good << 0 << a << mallory.certificateDer << F::BadSignature;
        // Bytes that cannot be read as a certificate count as a bad signature, unlike the empty
        // certificate above.
        QTest::newRow("not a certificate")
            << good << 0 << a << QByteArray("junk") << F::BadSignature;
    }
    void openFailures()
    {
        QFETCH(QByteArray, sealed);
        QFETCH(int, opener);
        QFETCH(QString, namedSender);
        QFETCH(QByteArray, senderCertificate);
        QFETCH(sealing::OpenFailure, failure);
        const Person& me = opener == 0 ? bob : mallory;
        const auto opened =
            sealing::open({sealed, &me.keys, me.address, namedSender, senderCertificate});
        QCOMPARE(opened.failure, failure);
        // Whatever the reason, a failed open hands out no audio, so a caller that overlooks the
        // failure has nothing to play.
        QVERIFY(opened.message.audio.isEmpty());
    }

    void forgedSignatureInsideAGoodBox()
    {
        // Anyone may seal to bob's key: mallory seals a message in alice's
        // name, signed with her own key. The box opens; the signature does not.
        const auto sealed = sealing::seal(
            {audio, alice.address, bob.address, 1, mallory.identityKeyPem, bob.keys.publicKey()});
        QVERIFY(sealed);
        // The recipient, the named sender and the box's key all fit, which leaves the signature as
        // the only thing that can fail.
        const auto opened =
            sealing::open({*sealed, &bob.keys, bob.address, alice.address, alice.certificateDer});
        QCOMPARE(opened.failure, sealing::OpenFailure::BadSignature);
    }

    // Each call spoils one argument of an otherwise valid one, and seal answers with an empty
    // result instead of a message that could not be opened.
    void sealRefusesWhatItCannotCarry()
    {
        const QByteArray key = bob.keys.publicKey();
        QVERIFY(!sealing::seal({audio, "", bob.address, 1, alice.identityKeyPem, key}));
        QVERIFY(!sealing::seal(
            {audio, alice.address, QString(255, 'b'), 1, alice.identityKeyPem, key}));
        // U+0101 lies outside Latin-1. The escape takes exactly four hex digits, so the b behind
        // it is a letter of its own.
        QVERIFY(!sealing::seal({audio, alice.address, "b\u0101b", 1, alice.identityKeyPem, key}));
        QVERIFY(!sealing::seal(
            {QByteArray(), alice.address, bob.address, 1, alice.identityKeyPem, key}));
        QVERIFY(!sealing::seal({audio, alice.address, bob.address, 1, "no key", key}));
        // A public key one byte short is refused, not padded.
        QVERIFY(!sealing::seal(
            {audio, alice.address, bob.address, 1, alice.identityKeyPem, key.chopped(1)}));
        // A key that no box may be sealed to (the all-zero point).
        QVERIFY(!sealing::seal(
            {audio, alice.address, bob.address, 1, alice.identityKeyPem, QByteArray(32, 0)}));
    }

    void recordVerifiesOnlyAsMade_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("certificate");
        QTest::addColumn<bool>("verifies");
        // Made once for all rows: bob's public encryption key, signed with his identity key.
        const QByteArray record = *sealing::makeRecord(bob.identityKeyPem, bob.keys.publicKey());
        auto flipped = [&](qsizetype at) {
            QByteArray b = record;
            b[at] = char(b[at] ^ 0x01);
            return b;
        };
        QTest::newRow("as made") << record << bob.certificateDer << true;
        // Byte 5 lies within the key, so the signature no longer fits what it covers.
        QTest::newRow("tampered key") << flipped(5) << bob.certificateDer << false;
        QTest::newRow("tampered signature")
            << flipped(record.size() - 3) << bob.certificateDer << false;
        QTest::newRow("wrong version") << flipped(0) << bob.certificateDer << false;
        QTest::newRow("truncated") << record.chopped(1) << bob.certificateDer << false;
        QTest::newRow("head only")
            << record.left(sealing::RecordHeadBytes) << bob.certificateDer << false;
        // The signed part is intact here; the record is refused because its length must be exact.
        QTest::newRow("trailing byte") << record + 'x' << bob.certificateDer << false;
        // The record itself is good, but a certificate other than the signer's must not vouch for
        // it.
        QTest::newRow("another key's certificate") << record << mallory.certificateDer << false;
        QTest::newRow("empty") << QByteArray() << bob.certificateDer << false;
    }
    void recordVerifiesOnlyAsMade()
    {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, certificate);
        QFETCH(bool, verifies);
        const auto key = sealing::verifiedRecordKey(record, certificate);
        QCOMPARE(bool(key), verifies);
        // A record that verifies must also give back the very key it was made for, not just any
        // key.
        if (key) QCOMPARE(*key, bob.keys.publicKey());
    }

    void keyFileMadeOnceOwnerOnlyAndKept()
    {
        QTemporaryDir dir;
        const sealing::EncryptionKeyFile file{dir.filePath("kestra-sealing.key")};
        const auto first = file.loadOrMake();
        QVERIFY(first);
        // In Qt's permission flags 0x70 are the group's bits and 0x07 those of others. A file with
        // mode 0600 gives 0x6600, and masked with 0x77 that is 0; mode 0640 would leave 0x40 and
        // fail.
        QCOMPARE(int(QFile::permissions(file.path)) & 0x77, 0);
        const QByteArray bytes = readAll(file.path);
        // The second call must load and not make: same public key, and not a byte of the file
        // changed.
        const auto again = file.loadOrMake();
        QVERIFY(again);
        QCOMPARE(again->publicKey(), first->publicKey());
        QCOMPARE(readAll(file.path), bytes);

        // A damaged file is an error, never a reason to make a new pair
        // (mail sealed to the old one could no longer be opened).
        QVERIFY(QFile::resize(file.path, bytes.size() - 1));
        QString why;
        QVERIFY(!file.loadOrMake(&why));
        // The reason names the file, so the user can tell which one is damaged.
        QVERIFY(why.contains(file.path));
        // The damaged file is left as it was found, so whatever can still be recovered from it is
        // not overwritten.
        QCOMPARE(readAll(file.path), bytes.chopped(1));
    }

    // One pin per address for pages and voice mail: a pin the pager wrote
    // is the one a voice-mail correspondent's key is held to.
    void pinsAreSharedWithThePager()
    {
        QTemporaryDir dir;
        const QString a(64, 'a'), b(64, 'b');
        QFile old(dir.filePath("known-pagers.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // One line for each address, the address and its pin parted by a blank, as the pager keeps
        // them.
        old.write(QStringLiteral("bob@example.org %1\n").arg(a).toLatin1());
        // Closing writes the buffered line out; pins read before that could miss it.
        old.close();
        CorrespondentPins pins(dir.path());
        // Matches the stored line in spite of the blank and the capitals; without that, bob would
        // count as seen for the first time and any key would be accepted.
        QCOMPARE(pins.see(" Bob@Example.org", a), PinFile::Seen::Same);
        QCOMPARE(pins.see("bob@example.org", b), PinFile::Seen::Changed);
        // A first sight stores the pin under the normalised address, so the lookup in small
        // letters finds it and a different value afterwards is reported as changed.
        QCOMPARE(pins.see("Carol@example.org", b), PinFile::Seen::First);
        QCOMPARE(pins.pinned("carol@example.org"), std::optional<QString>(b));
        QCOMPARE(pins.see("carol@example.org", a), PinFile::Seen::Changed);
    }

    // The fetch answer however TCP splits it, and nothing it cannot be.
    void fetchAnswerReadInAnyPieces()
    {
        using State = wire::FetchAnswerReader::State;
        const QByteArray record(103, 'r'), certificate(420, 'c');
        const QByteArray answer =
            wire::fetchAnswer(wire::FetchStatus::Found, record, certificate) + "trailing";
        // Pieces of 1 split every field, 7 cuts across the field borders, and 600 is more than the
        // whole answer, so the trailing bytes arrive in the same call and must not spoil it.
        for (int piece : {1, 7, 600}) {
            wire::FetchAnswerReader reader;
            State state = State::Incomplete;
            // Stops feeding at the first state other than Incomplete; mid gives a shorter last
            // piece where fewer bytes are left.
            for (qsizetype at = 0; at < answer.size() && state == State::Incomplete; at += piece)
                state = reader.add(answer.mid(at, piece));
            QCOMPARE(state, State::Complete);
            QCOMPARE(reader.status(), wire::FetchStatus::Found);
            QCOMPARE(reader.record(), record);
            QCOMPARE(reader.certificate(), certificate);
        }
        wire::FetchAnswerReader none;
        // An answer without a record is complete with its status alone; the reader must not wait
        // for lengths that never come.
        QCOMPARE(none.add(wire::fetchAnswer(wire::FetchStatus::NoRecord)), State::Complete);
        QCOMPARE(none.status(), wire::FetchStatus::NoRecord);
        // Each must be refused at once, not wait for more bytes: "kY\xff\xff", for instance,
        // announces 65535 bytes, far more than a record may have. The last one needs its size
        // given, as the zero byte in it would otherwise end the string.
        for (const QByteArray& bad : {QByteArray("kX"), QByteArray("G"), QByteArray("kY\xff\xff"),
                                      QByteArray("kY\x01\x00r\xff\x7f", 7)}) {
            wire::FetchAnswerReader reader;
            QCOMPARE(reader.add(bad), State::Malformed);
        }
    }

    void framedRequestsTakenWholeAndBounded()
    {
        // mid(1) drops the request's leading letter, since takeFramed starts at the length. The
        // "S" plays the first byte of a following request.
        QByteArray buffer = wire::publishRequest(QByteArray(105, 'r')).mid(1) + "S";
        QByteArray body;
        QByteArray head = buffer.left(50);
        // An incomplete frame leaves the buffer as it is, so the caller can append what arrives
        // next and try again.
        QCOMPARE(wire::takeFramed(head, 2, wire::MaxRecordBytes, &body), wire::Framed::Incomplete);
        QCOMPARE(head.size(), 50);
        // A complete frame is cut from the front: of 108 bytes, 2 for the length and 105 for the
        // body are taken, and the "S" stays for the next request.
        QCOMPARE(wire::takeFramed(buffer, 2, wire::MaxRecordBytes, &body), wire::Framed::Complete);
        QCOMPARE(body, QByteArray(105, 'r'));
        QCOMPARE(buffer, QByteArray("S"));
        // Both ends of the range: a length of zero and one of 546, above MaxRecordBytes, are
        // refused. The size 2 is needed because the literal consists of zero bytes.
        QByteArray empty("\x00\x00", 2), over = wire::publishRequest(QByteArray(546, 'r')).mid(1);
        QCOMPARE(wire::takeFramed(empty, 2, wire::MaxRecordBytes, &body),
                 wire::Framed::OutOfBounds);
        QCOMPARE(wire::takeFramed(over, 2, wire::MaxRecordBytes, &body), wire::Framed::OutOfBounds);
        QByteArray fetch = wire::fetchRequest(" Bob@Example.org")->mid(1);
        QCOMPARE(wire::takeFramed(fetch, 1, wire::MaxFetchAddressBytes, &body),
                 wire::Framed::Complete);
        // The address travels as it was given; the request does not trim it or change its case.
        QCOMPARE(body, QByteArray(" Bob@Example.org"));
        // An address that is too long or empty gives no request at all, so the caller has to check
        // before using the result.
        QVERIFY(!wire::fetchRequest(QString(255, 'b')));
        QVERIFY(!wire::fetchRequest(QString()));
    }

    // What the client reaches: the module's table, with the key in its file.
    void moduleSealsAndOpensWithTheKeyFile()
    {
        QLibrary library(modulePath(QStringLiteral("libkestra_sealing.so")));
        // resolve loads the library when needed and gives null if either the file or the symbol is
        // missing, so the check below covers both and prints Qt's reason.
        const auto entry =
            reinterpret_cast<sealing::ApiEntry>(library.resolve(sealing::ApiEntryName));
        QVERIFY2(entry, qPrintable(library.errorString()));
        const sealing::Api& api = *entry();
        QTemporaryDir dir;
        const QString keyFile = dir.filePath("kestra-sealing.key");
        // Only the public key comes back. The later calls name the key file instead of passing
        // keys, so the private half need not leave the module.
        const auto publicKey = api.loadOrMakeKeys(keyFile, nullptr);
        QVERIFY(publicKey);
        const auto record = api.makeRecord(keyFile, bob.identityKeyPem);
        QVERIFY(record);
        const auto recordKey = api.verifiedRecordKey(*record, bob.certificateDer);
        QCOMPARE(recordKey, publicKey);
        const auto sealed =
            api.seal({audio, alice.address, bob.address, 7, alice.identityKeyPem, *recordKey});
        QVERIFY(sealed);
        // The key pointer is null because the module takes the keys from keyFile.
        const auto opened =
            api.open(keyFile, {*sealed, nullptr, bob.address, alice.address, alice.certificateDer});
        QCOMPARE(opened.failure, sealing::OpenFailure::None);
        QCOMPARE(opened.message.audio, audio);
        // A path without a key file gives an ordinary failure, the same as a key that does not
        // fit.
        QCOMPARE(api.open(dir.filePath("none"),
                          {*sealed, nullptr, bob.address, alice.address, alice.certificateDer})
                     .failure,
                 sealing::OpenFailure::CannotOpen);
    }
};

// These tests show no windows, so they run without the GUI.
KESTRA_CLIENT_GUILESS_TEST_MAIN(TestSealing)
#include "test_sealing.moc"
