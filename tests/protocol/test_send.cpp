// Sending the current recording: the exact bytes of the send conversation,
// the progress shown, the server's answers and the controls each leaves.

#include "ClientTestMain.h"
#include "PatternBytes.h"
#include "ProtocolHarness.h"
#include "audio/MultimediaControl.h"
#include "core/FrmClient.h"
#include "core/RepaintLimit.h"
#include "core/Ui.h"
#include "protocol/RetrieveFlow.h"
#include "wire/Wire.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {
const QString Bob = QStringLiteral("bob@example.org");

// The server's side of a send: "G" after the request, "g" after the size,
// `ack` after the data (none when empty). `answerToRequest` replaces "G".
struct ScriptedServer {
    ProtocolHarness& h;
    QByteArray request;
    QByteArray recording;
    QByteArray ack;
    QByteArray answerToRequest = "G";

    void install()
    {
        h.server.onData = [this](int c, const QByteArray&) {
            const QByteArray sent = h.sentAfterLogin(c);
            const QByteArray size = wire::encodeInt32(static_cast<qint32>(recording.size()));
            if (sent == request)
                h.server.send(answerToRequest, c);
            else if (sent == request + size)
                h.server.send("g", c);
            else if (sent == request + size + recording && !ack.isEmpty())
                h.server.send(ack, c);
        };
    }
};

// Calls `painted` each time `widget` is painted.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* widget, std::function<void()> painted) : m_painted(std::move(painted))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) m_painted();
        return false;
    }

private:
    std::function<void()> m_painted;
};

// Logged in, a recording of `recording` stopped, the recipient typed, and
// the poll has enabled Send.
bool readyToSend(ProtocolHarness& h, const QByteArray& recording, const QString& recipient)
{
    if (!h.logInWithLines({"a@x.org 1"})) return false;
    h.prepareRecording(recording, recipient);
    h.w().poll();
    return h.w().cmdSend->isEnabled();
}

void clickSend(ProtocolHarness& h)
{
    h.statusTexts.clear();
    QTest::mouseClick(h.w().cmdSend, Qt::LeftButton);
}

const QStringList LockedBySend{"cmdPage",    "txtInbox", "cmdDisconnect", "cmdSend",    "cmdRecord",
                               "cmdPreview", "cmdClose", "txtRecipient",  "cmdRetrieve"};
} // namespace

class TestSend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendRequestAsTyped_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::newRow("plain") << Bob;
        QTest::newRow("blanks around it are kept") << " " + Bob + "  ";
    }
    void sendRequestAsTyped()
    {
        QFETCH(QString, recipient);
        ProtocolHarness h;
        QVERIFY(readyToSend(h, patternBytes(10), recipient));
        clickSend(h);
        QVERIFY(h.waitForSent("S" + recipient.toLatin1()));
        QCOMPARE(h.w().Status->text(), QStringLiteral("Sending Voicemail"));
        QCOMPARE(controlMismatches(h.w(), {}, LockedBySend), QString());
    }

    // Full blocks of 1024 bytes with a progress text after each, then the
    // rest as one block without one; nothing empty is sent.
    void upload_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("progress");
        QTest::newRow("2048 bytes: two full blocks") << 2048 << QStringList{"50", "100"};
        QTest::newRow("100 bytes: one short block") << 100 << QStringList{};
        QTest::newRow("2500 bytes: shares are cut") << 2500 << QStringList{"40", "81"};
    }
    void upload()
    {
        QFETCH(int, size);
        QFETCH(QStringList, progress);
        ProtocolHarness h;
        const QByteArray recording = patternBytes(size);
        QVERIFY(readyToSend(h, recording, Bob));
        ScriptedServer script{h, "S" + Bob.toLatin1(), recording, {}};
        script.install();
        clickSend(h);
        const QByteArray expected = script.request + wire::encodeInt32(size) + recording;
        QVERIFY(h.waitForSent(expected));
        QTRY_COMPARE(h.w().st.bytAwaitAck, quint8(99));

        QStringList statuses{QStringLiteral("Sending Voicemail")};
        for (const QString& p : progress)
            statuses << QStringLiteral("Transmission progress: %1%").arg(p);
        statuses << QStringLiteral("Waiting for acknowledgment...");
        QCOMPARE(h.statusTexts, statuses);
        QVERIFY(!isOpenInThisProcess(h.w().st.strOutFile));
        QCOMPARE(controlMismatches(h.w(), {"cmdClose"}, {"cmdDisconnect", "cmdSend"}), QString());
    }

    // The status line takes every progress text, but is painted at most about
    // once a frame while they come faster than that: the first text of a
    // send at once, the last one too once the blocks are through.
    void progressPaintedOncePerFrame()
    {
        ProtocolHarness h;
        const QByteArray recording = patternBytes(400 * 1024);
        QVERIFY(readyToSend(h, recording, Bob));
        ScriptedServer script{h, "S" + Bob.toLatin1(), recording, {}};
        script.install();
        QLabel* status = h.w().Status;
        QVERIFY(status->isVisible());
        QStringList painted;
        PaintWatch watch(status, [&] { painted << status->text(); });

        // Whatever the window had still to paint is painted first.
        QTest::qWait(2 * RepaintLimit::IntervalMs);
        QElapsedTimer sending;
        painted.clear();
        sending.start();
        clickSend(h);
        QTRY_VERIFY(!painted.isEmpty());
        QCOMPARE(painted.first(), QStringLiteral("Sending Voicemail"));
        QTRY_COMPARE(h.w().st.bytAwaitAck, quint8(99));
        const qint64 blocksMs = sending.elapsed();
        QTRY_COMPARE(painted.last(), QStringLiteral("Waiting for acknowledgment..."));
        QVERIFY(status->updatesEnabled());

        // 400 progress texts, a hundred of them different: without the limit
        // the event run after each change painted it, about 100 paints.
        QCOMPARE(h.statusTexts.size(), 402);
        const qint64 frames = blocksMs / RepaintLimit::IntervalMs;
        QVERIFY2(
            painted.size() <= frames + 3,
            qPrintable(QStringLiteral("%1 paints in %2 ms").arg(painted.size()).arg(blocksMs)));
    }

    // What each end of a send leaves, after the next interface poll.
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("answerToRequest");
        QTest::addColumn<QByteArray>("ack");
        // "there"; "gone" before the click; "goes" after the click, before
        // the server asks for the size.
        QTest::addColumn<QString>("recording");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("recipientText");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("disabled");
        const QStringList common{"cmdRecord", "cmdPage", "txtInbox"};
        QTest::newRow("acknowledged: the same recording is not sent twice")
            << QByteArray("G") << QByteArray("OK") << "there"
            << "" << Bob << common + QStringList{"cmdDisconnect", "cmdClose"}
            << QStringList{"cmdSend", "cmdPreview", "txtRecipient"};
        QTest::newRow("acknowledgment that begins with U")
            << QByteArray("G") << QByteArray("Unusual but fine") << "there"
            << "" << Bob << common + QStringList{"cmdDisconnect"}
            << QStringList{"cmdSend", "cmdPreview"};
        QTest::newRow("recipient unknown: the warning counts as a recipient")
            << QByteArray("U") << QByteArray() << "there"
            << ""
            << "Recipient Is Unknown (Click Here)"
            << common + QStringList{"cmdPreview", "txtRecipient", "cmdSend"}
            << QStringList{"cmdDisconnect", "cmdClose"};
        // The server's own reason (a full mailbox, a sender over its
        // limits) is shown as it came, and the recipient stays.
        QTest::newRow("refused with a reason")
            << QByteArray("U Recipient's mailbox is full") << QByteArray() << "there"
            << "Recipient's mailbox is full" << Bob
            << common + QStringList{"cmdPreview", "txtRecipient", "cmdSend"}
            << QStringList{"cmdDisconnect", "cmdClose"};
        // Nothing is asked of the server, and the window stays as it was.
        QTest::newRow("no recording to send")
            << QByteArray("G") << QByteArray() << "gone"
            << "Recording Could Not Be Read" << Bob
            << common + QStringList{"txtRecipient", "cmdPreview", "cmdDisconnect", "cmdClose"}
            << QStringList{};
        // The server waits for a size that cannot come: the link is let go
        // as Disconnect does, so nothing sent later is taken for one.
        QTest::newRow("recording gone when the size is asked for")
            << QByteArray("G") << QByteArray() << "goes"
            << "Recording Could Not Be Read" << Bob
            << QStringList{"cmdRecord", "cmdPreview",   "txtRecipient",
                           "txtInbox",  "cmdReconnect", "cmdClose"}
            << QStringList{"cmdPage", "cmdDisconnect", "cmdRetrieve"};
    }
    void outcomes()
    {
        QFETCH(QByteArray, answerToRequest);
        QFETCH(QByteArray, ack);
        QFETCH(QString, recording);
        QFETCH(QString, status);
        QFETCH(QString, recipientText);
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, disabled);
        ProtocolHarness h;
        const QByteArray recorded = patternBytes(1500);
        QVERIFY(readyToSend(h, recorded, Bob));
        if (recording == QLatin1String("gone")) QFile::remove(h.w().st.strOutFile);
        ScriptedServer script{h, "S" + Bob.toLatin1(), recorded, ack, answerToRequest};
        script.install();
        if (recording == QLatin1String("goes")) {
            h.server.onData = [&](int c, const QByteArray&) {
                if (h.sentAfterLogin(c) != script.request) return;
                QFile::remove(h.w().st.strOutFile);
                h.server.send("G", c);
            };
        }
        clickSend(h);
        QTRY_VERIFY(h.w().cmdRecord->isEnabled() || h.w().cmdReconnect->isEnabled());
        h.w().poll();
        QCOMPARE(h.w().Status->text(), status);
        QCOMPARE(h.w().txtRecipient->text(), recipientText);
        QCOMPARE(ui::textColour(h.w().txtRecipient) == ui::Red, answerToRequest == "U");
        QCOMPARE(h.w().st.bytAwaitAck, quint8(0));
        QCOMPARE(controlMismatches(h.w(), enabled, disabled), QString());
        QVERIFY(!isOpenInThisProcess(h.w().st.strOutFile));
        if (recording == QLatin1String("gone")) QCOMPARE(h.sentAfterLogin(), QByteArray());
        if (recording == QLatin1String("goes")) {
            QCOMPARE(h.w().txtLinkstatus->text(), QStringLiteral("Disconnected"));
            QVERIFY(h.server.waitForDisconnect());
            QCOMPARE(h.sentAfterLogin(), script.request);
        }
        // The acknowledgment's prompt, the last one opened.
        if (!ack.isEmpty() && answerToRequest == "G")
            QCOMPARE(QFileInfo(h.w().MMControl1->fileName()).fileName(),
                     QStringLiteral("Msgsent.wav"));
    }

    // A retrieval asked for during a send would write its request into the
    // upload and take the send's answers for its own: Retrieve waits for
    // the send, and the row chosen before is offered again at its end.
    void retrieveWaitsForTheSend()
    {
        ProtocolHarness h;
        const QByteArray recording = patternBytes(4096);
        QVERIFY(readyToSend(h, recording, Bob));
        h.w().txtInbox->setCurrentRow(0);
        QVERIFY(h.w().cmdRetrieve->isEnabled());
        ScriptedServer script{h, "S" + Bob.toLatin1(), recording, "OK"};
        script.install();
        bool offeredMidway = true;
        QObject scope; // ends the connection before the locals go
        QObject::connect(&h.w(), &FrmClient::statusTextSet, &scope, [&](const QString& t) {
            if (t != QLatin1String("Transmission progress: 50%")) return;
            offeredMidway = h.w().cmdRetrieve->isEnabled();
            // A click that gets through all the same (the list's double-click).
            h.w().retrieveFlow().retrieveClicked();
        });
        clickSend(h);
        QTRY_VERIFY(h.w().cmdRecord->isEnabled());
        QVERIFY(!offeredMidway);
        QTest::qWait(50);
        QCOMPARE(h.sentAfterLogin(), script.request + wire::encodeInt32(4096) + recording);
        QVERIFY(h.w().cmdRetrieve->isEnabled());
        QCOMPARE(h.w().st.intRetrieving, 0);
    }

    // Clicking into the recipient box after a recipient-not-found reply
    // clears the warning; the prompt then asks for a recipient again.
    void warningClearedByClickingIntoTheBox()
    {
        ProtocolHarness h;
        QVERIFY(readyToSend(h, patternBytes(10), Bob));
        h.server.onData = [&](int c, const QByteArray&) { h.server.send("U", c); };
        clickSend(h);
        QTRY_VERIFY(h.w().txtRecipient->isEnabled());
        h.w().poll();
        QVERIFY(h.w().cmdSend->isEnabled());
        h.w().cmdRecord->setFocus();
        h.w().poll();
        QCOMPARE(h.w().txtRecipient->text(), QStringLiteral("Recipient Is Unknown (Click Here)"));

        QTest::mouseClick(h.w().txtRecipient, Qt::LeftButton);
        h.w().txtRecipient->setFocus();
        h.w().poll();
        QCOMPARE(h.w().txtRecipient->text(), QString());
        QCOMPARE(ui::textColour(h.w().txtRecipient), ui::Black);
        QVERIFY(!h.w().cmdSend->isEnabled());
        QCOMPARE(h.w().Status->text(), QStringLiteral("Please enter Recipient's Email address"));
        QCOMPARE(ui::textColour(h.w().Status), ui::Yellow);
    }

    void emptyRecipientTakesFocusUnlessTheBookIsOpen_data()
    {
        QTest::addColumn<bool>("bookOpen");
        QTest::newRow("book closed") << false;
        QTest::newRow("book open") << true;
    }
    void emptyRecipientTakesFocusUnlessTheBookIsOpen()
    {
        QFETCH(bool, bookOpen);
        ProtocolHarness h;
        QVERIFY(h.logInWithLines({}));
        h.prepareRecording(patternBytes(10), QString());
        h.w().cmdRecord->setFocus();
        h.w().ctx.blnAddressBookOpen = bookOpen;
        h.w().poll();
        QCOMPARE(h.w().focusWidget() == h.w().txtRecipient, !bookOpen);
        QVERIFY(!h.w().cmdSend->isEnabled());
    }

    // While the acknowledgment is awaited the status blinks red and black
    // once a second and the connect watchdog does not run.
    void acknowledgmentBlinks()
    {
        ProtocolHarness h;
        QVERIFY(h.logInWithLines({}));
        h.w().st.bytAwaitAck = 99;
        h.w().st.bytConnectCountdown = 5;
        QList<QColor> colours;
        for (int i = 0; i < 4; ++i) {
            h.w().tick();
            colours << ui::textColour(h.w().Status);
        }
        QCOMPARE(colours, (QList<QColor>{ui::Red, ui::Black, ui::Red, ui::Black}));
        QCOMPARE(h.w().st.bytConnectCountdown, quint8(5));
    }

    // A send cut off by the loss of the link: the recording file is closed,
    // the window given back, and no later answer counts as its
    // acknowledgment.
    void linkLost_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("status");
        QTest::newRow("between size and data request") << "size"
                                                       << "Voicemail Not Sent";
        QTest::newRow("inside the block loop") << "blocks"
                                               << "Voicemail Not Sent";
        QTest::newRow("awaiting the acknowledgment") << "ack"
                                                     << "Voicemail Not Confirmed";
    }
    void linkLost()
    {
        QFETCH(QString, when);
        QFETCH(QString, status);
        ProtocolHarness h;
        const QByteArray recording = patternBytes(4096);
        QVERIFY(readyToSend(h, recording, Bob));
        const QByteArray request = "S" + Bob.toLatin1();
        const QByteArray size = wire::encodeInt32(4096);
        h.server.onData = [&](int c, const QByteArray&) {
            const QByteArray sent = h.sentAfterLogin(c);
            if (sent == request)
                h.server.send("G", c);
            else if (sent == request + size)
                when == QLatin1String("size") ? h.server.closeConnection(c) : h.server.send("g", c);
            else if (sent == request + size + recording)
                h.server.closeConnection(c);
        };
        if (when == QLatin1String("blocks")) {
            QObject::connect(&h.w(), &FrmClient::statusTextSet, &h.server, [&](const QString& t) {
                if (t != QLatin1String("Transmission progress: 25%")) return;
                h.server.closeConnection();
                QTest::qWait(100);
            });
        }
        clickSend(h);
        QTRY_COMPARE(h.w().txtLinkstatus->text(), QStringLiteral("Server Offline"));
        QTRY_COMPARE(h.w().Status->text(), status);
        // The text stays through the poll until the user next acts.
        h.w().poll();
        QCOMPARE(h.w().Status->text(), status);
        if (when == QLatin1String("blocks"))
            QVERIFY(!h.statusTexts.contains(QStringLiteral("Transmission progress: 50%")));
        QVERIFY(!isOpenInThisProcess(h.w().st.strOutFile));
        QCOMPARE(h.w().st.bytAwaitAck, quint8(0));
        QCOMPARE(
            controlMismatches(
                h.w(), {"cmdRecord", "cmdPreview", "txtRecipient", "txtInbox", "cmdClose"}, {}),
            QString());

        QVERIFY(h.reconnect());
        h.server.send(ProtocolHarness::Lead + "a@x.org 1\r\n", 1);
        QTRY_VERIFY(h.w().cmdPage->isEnabled());
        const QStringList statusBefore = h.statusTexts;
        h.server.send("OK", 1);
        QTest::qWait(100);
        QCOMPARE(h.statusTexts, statusBefore);
    }

    // The link goes inside the block loop. While its Hostoff prompt plays
    // the user reconnects, and while the new login's prompt plays sends the
    // recording again. The server holds back the new send's "g": nothing
    // may go before it (the old loop, resumed once the prompts are over,
    // must not drive the new send), and once it comes the new send's bytes
    // are whole and in order.
    void newSendInsideTheOldLoopIsItsOwn()
    {
        ProtocolHarness h;
        const QByteArray recording = patternBytes(64 * 1024);
        QVERIFY(readyToSend(h, recording, Bob));
        const QByteArray request = "S" + Bob.toLatin1();
        const QByteArray size = wire::encodeInt32(recording.size());
        const QByteArray login = "L" + ProtocolHarness::Address.toLatin1();
        bool holdingG = false;
        h.server.onData = [&](int c, const QByteArray&) {
            if (c == 1 && h.server.received(1) == login) {
                h.server.send(ProtocolHarness::Lead + "a@x.org 1\r\n", 1);
                return;
            }
            const QByteArray sent = h.sentAfterLogin(c);
            if (sent == request)
                h.server.send("G", c);
            else if (sent == request + size && c == 0)
                h.server.send("g", c);
            else if (sent == request + size)
                holdingG = true;
        };
        QObject scope; // ends the connections before the locals go
        QObject::connect(&h.w(), &FrmClient::statusTextSet, &scope, [&](const QString& t) {
            if (t == QLatin1String("Transmission progress: 25%") && h.server.connectionCount() == 1)
                h.server.closeConnection(0);
        });
        int prompts = 0;
        QObject::connect(h.w().MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (mode != MultimediaControl::ModePlaying) return;
            const QString file = h.w().MMControl1->fileName();
            if (file.endsWith(QLatin1String("Hostoff.wav")) && prompts++ == 0)
                QTimer::singleShot(0, &scope,
                                   [&] { QTest::mouseClick(h.w().cmdReconnect, Qt::LeftButton); });
            if (file.endsWith(QLatin1String("Newmail.wav")) && h.server.connectionCount() == 2)
                QTimer::singleShot(0, &scope, [&] {
                    h.w().poll();
                    QTest::mouseClick(h.w().cmdSend, Qt::LeftButton);
                });
        });
        clickSend(h);
        QTRY_VERIFY_WITH_TIMEOUT(holdingG, 15000);
        // The prompts end and the old loop takes its turn again.
        QTest::qWait(3000);
        QCOMPARE(h.sentAfterLogin(1), request + size);
        h.server.send("g", 1);
        QVERIFY(h.waitForSent(request + size + recording, 1));
        QTest::qWait(200);
        QCOMPARE(h.sentAfterLogin(1), request + size + recording);
    }

    // Send pressed after the server closed the link (the poll offers Send
    // for the stopped recording): nothing can go out, so the send fails at
    // once, visibly, and the window stays usable. The failure text outlasts
    // the poll and goes once the user acts.
    void sendOnAClosedLink()
    {
        ProtocolHarness h;
        QVERIFY(readyToSend(h, patternBytes(1500), Bob));
        h.server.closeConnection();
        QTRY_COMPARE(h.w().txtLinkstatus->text(), QStringLiteral("Server Offline"));
        h.w().poll();
        QVERIFY(h.w().cmdSend->isEnabled());
        clickSend(h);
        QCOMPARE(h.w().Status->text(), QStringLiteral("Voicemail Not Sent"));
        QCOMPARE(controlMismatches(h.w(),
                                   {"cmdRecord", "cmdPreview", "txtRecipient", "txtInbox",
                                    "cmdClose", "cmdReconnect"},
                                   {}),
                 QString());
        h.w().poll();
        QCOMPARE(h.w().Status->text(), QStringLiteral("Voicemail Not Sent"));
        QTest::keyClick(h.w().txtRecipient, Qt::Key_End);
        h.w().poll();
        QCOMPARE(h.w().Status->text(), QString());
        QCOMPARE(h.sentAfterLogin(), QByteArray());
    }

    // A recipient the wire cannot carry would reach the server with "?" in
    // place of the character, and the mailbox of whoever has that address:
    // Send refuses it before anything goes out, locks nothing and keeps the
    // recipient to be corrected. A Latin-1 letter goes as it is.
    void recipientOutsideLatin1_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("sent");
        QTest::newRow("l with stroke") << QStringLiteral("a\u0142ice@x.org") << false;
        QTest::newRow("l with middle dot") << QStringLiteral("a\u0140ice@x.org") << false;
        QTest::newRow("euro sign") << QStringLiteral("\u20ac@x.org") << false;
        QTest::newRow("emoji") << QStringLiteral("bob\U0001F600@x.org") << false;
        QTest::newRow("Latin-1 letter") << QStringLiteral("\u00e9lise@x.org") << true;
    }
    void recipientOutsideLatin1()
    {
        QFETCH(QString, recipient);
        QFETCH(bool, sent);
        ProtocolHarness h;
        QVERIFY(readyToSend(h, patternBytes(10), recipient));
        clickSend(h);
        if (sent) {
            QVERIFY(h.waitForSent("S" + recipient.toLatin1()));
            return;
        }
        QCOMPARE(h.w().Status->text(),
                 QStringLiteral("Voicemail Not Sent: Western European Letters Only"));
        QCOMPARE(h.w().txtRecipient->text(), recipient);
        QVERIFY(!h.w().exchangeUnderWay());
        QCOMPARE(controlMismatches(h.w(),
                                   {"cmdRecord", "cmdPreview", "txtRecipient", "txtInbox",
                                    "cmdDisconnect", "cmdPage"},
                                   {}),
                 QString());
        h.w().poll();
        QCOMPARE(h.w().Status->text(),
                 QStringLiteral("Voicemail Not Sent: Western European Letters Only"));
        QTest::qWait(50);
        QCOMPARE(h.sentAfterLogin(), QByteArray());
    }
};

KESTRA_CLIENT_TEST_MAIN(TestSend)
#include "test_send.moc"
