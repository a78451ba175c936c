// Keys and certificates for private links: made once, owner-only, never
// overwritten, alike by the server (OpenSSL in the process) and the client
// (the key maker module); fingerprints as operators type them.

#include "ClientTestMain.h"
#include "core/KeyMaker.h"
#include "core/PinFile.h"
#include "keys/Fingerprint.h"
#include "keys/KeyFiles.h"
#include "keys/OpenSslKeyPair.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Qt Test stores column values as QVariant, so the function type needs a metatype before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(keys::KeyPairMaker)

class TestKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Both ways of making a key pair go through the same steps, so they are held to the same
    // rules.
    void madeOnceOwnerOnlyAndKept_data()
    {
        QTest::addColumn<keys::KeyPairMaker>("maker");
        QTest::newRow("in the process") << &keys::makeKeyPairWithOpenSsl;
        QTest::newRow("key maker module") << &keymaker::makeKeyPair;
    }
    // The steps build on each other in one folder: make the pair, load it again, refuse to
    // overwrite it, then lose the certificate. Reordering them changes what the later checks
    // prove.
    void madeOnceOwnerOnlyAndKept()
    {
        QFETCH(keys::KeyPairMaker, maker);
        QTemporaryDir dir;
        const keys::KeyFiles files{dir.filePath("k.pem"), dir.filePath("c.pem"), maker};
        const auto first = files.loadOrMake("someone");
        QVERIFY(first);
        // Nothing for group or others (their bits are 0x77 in Qt's flags).
        for (const QString& path : {files.keyPath, files.certificatePath})
            QCOMPARE(int(QFile::permissions(path)) & 0x77, 0);
        // The raw key is read before the later calls, so that a rewrite can be told from a reuse.
        // The lambda's QFile closes on return.
        const QByteArray keyBytes = [&] {
            QFile f(files.keyPath);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        // Reused, never remade over the files.
        const auto again = files.loadOrMake("someone");
        QVERIFY(again);
        QCOMPARE(keys::fingerprint(again->certificate), keys::fingerprint(first->certificate));
        // loadOrMake accepts an existing pair, while make called directly must fail on one.
        QVERIFY(!files.make("someone"));
        QFile f(files.keyPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A refused make could still have truncated or replaced the key, so the bytes are compared
        // too.
        QCOMPARE(f.readAll(), keyBytes);

        // Half a pair is an error, not a reason to make a new key.
        QVERIFY(QFile::remove(files.certificatePath));
        QString why;
        QVERIFY(!files.loadOrMake("someone", &why));
        QVERIFY(!why.isEmpty());
        // The failure must not repair the pair by itself: a new certificate would appear here if
        // it did.
        QVERIFY(!QFile::exists(files.certificatePath));
    }

    // The third member is left out, so no maker is set. Loading then fails with a reason, and
    // neither of the two files may appear, not even empty.
    void withoutAMakerNothingIsWritten()
    {
        QTemporaryDir dir;
        const keys::KeyFiles files{dir.filePath("k.pem"), dir.filePath("c.pem")};
        QString why;
        QVERIFY(!files.loadOrMake("someone", &why));
        QCOMPARE(why, QStringLiteral("cannot make a key"));
        QVERIFY(!QFile::exists(files.keyPath));
        QVERIFY(!QFile::exists(files.certificatePath));
    }

    void fingerprintIsSha256OfTheDer()
    {
        QTemporaryDir dir;
        const keys::KeyFiles files{dir.filePath("k.pem"), dir.filePath("c.pem"),
                                   keys::makeKeyPairWithOpenSsl};
        const auto id = files.loadOrMake("x");
        QVERIFY(id);
        // Another tool's view of the same file, as an operator would check it.
        QProcess openssl;
        // The certificate file is PEM text, but the fingerprint covers the DER bytes inside it, so
        // openssl converts first. If the program is missing or takes over 10 seconds, the test is
        // skipped and not failed.
        openssl.start("openssl", {"x509", "-in", files.certificatePath, "-outform", "DER"});
        if (!openssl.waitForFinished(10000)) QSKIP("no openssl program");
        const QByteArray der = openssl.readAllStandardOutput();
        QCOMPARE(
            keys::fingerprint(id->certificate),
            QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex()));
        // SHA-256 gives 32 bytes, written as two hex digits each.
        QCOMPARE(keys::fingerprint(id->certificate).size(), 64);
    }

    void parsesFingerprintsAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        const QString hex = QStringLiteral("0123456789abcdef").repeated(4);
        QString colons;
        // A colon goes before each pair except the first, giving 01:23:45 and so on: 64 digits and
        // 31 colons.
        for (int i = 0; i < hex.size(); i += 2)
            colons += (i ? ":" : "") + hex.mid(i, 2).toUpper();
        QTest::newRow("plain") << hex << true;
        QTest::newRow("colons, upper case") << colons << true;
        QTest::newRow("blanks around") << "  " + hex + "\n" << true;
        QTest::newRow("one digit short") << hex.left(63) << false;
        QTest::newRow("one digit long") << hex + "0" << false;
        QTest::newRow("not hex") << hex.left(63) + "g" << false;
        QTest::newRow("empty") << QString() << false;
    }
    void parsesFingerprintsAsTyped()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parsed = keys::parseFingerprint(text);
        QCOMPARE(bool(parsed), valid);
        // Whatever form was typed, the result is the plain lower-case one, so that it can be
        // compared as a string.
        if (valid) QCOMPARE(*parsed, QStringLiteral("0123456789abcdef").repeated(4));
    }

    void pinsTheFirstKeyAndKeepsIt()
    {
        QTemporaryDir dir;
        PinFile pins(dir.filePath("known.txt"));
        const QString a = QString(64, 'a'), b = QString(64, 'b');
        QCOMPARE(pins.see("127.0.0.1:3300", a), PinFile::Seen::First);
        QCOMPARE(pins.see("127.0.0.1:3300", a), PinFile::Seen::Same);
        // A different key is reported but does not replace the pin, which the next line confirms.
        QCOMPARE(pins.see("127.0.0.1:3300", b), PinFile::Seen::Changed);
        QCOMPARE(*pins.pinned("127.0.0.1:3300"), a);
        // Pins are kept by name: key b was a change for the first name and is a first sight for
        // this one.
        QCOMPARE(pins.see("bob@example.org", b), PinFile::Seen::First);
        // A name that would break the file's lines is not pinned.
        QVERIFY(!pins.pin("two words", a));
        // If the name were written unchecked and split at the blank, "two words" could come back
        // as a pin for "two".
        QVERIFY(!pins.pinned("two"));
    }
};

KESTRA_CLIENT_GUILESS_TEST_MAIN(TestKeys)
#include "test_keys.moc"
