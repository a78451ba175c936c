// The login reply: the list of waiting messages, however TCP hands it over,
// and logged-in data that belongs to nothing.

#include "ClientTestMain.h"
#include "ProtocolHarness.h"
#include "audio/MultimediaControl.h"
#include "core/FrmClient.h"
#include "protocol/Dispatcher.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using Arrivals = QList<QByteArray>;

namespace {
QByteArray linesReply(int count)
{
    QByteArray reply("      300");
    for (int i = 0; i < count; ++i)
        reply += "message " + QByteArray::number(i) + "\r\n";
    return reply;
}

// The reply cut into pieces of `size` bytes, each its own arrival.
Arrivals inPieces(const QByteArray& reply, int size)
{
    Arrivals out;
    for (qsizetype at = 0; at < reply.size(); at += size)
        out << reply.mid(at, size);
    return out;
}

QStringList lineTexts(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("message %1").arg(i);
    return out;
}
} // namespace

class TestLoginReply : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replyVariants_data()
    {
        QTest::addColumn<Arrivals>("arrivals");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("listReady");

        const QString none = QStringLiteral("< You Have No Messages >");
        QTest::newRow("no-messages marker")
            << Arrivals{"        0< You Have No Messages >"} << QStringList{none} << false;
        QTest::newRow("three lines") << Arrivals{"        3a@x.org 1\r\nb@x.org 2\r\nc@x.org 3\r\n"}
                                     << QStringList{"a@x.org 1", "b@x.org 2", "c@x.org 3"} << true;
        QTest::newRow("lead field only") << Arrivals{"        0"} << QStringList{} << true;
        QTest::newRow("shorter than the lead field") << Arrivals{"OK"} << QStringList{} << true;
        QTest::newRow("text after the last LF is no row")
            << Arrivals{"        1one\r\ntwo"} << QStringList{"one"} << true;
        QTest::newRow("line of LF alone") << Arrivals{"        1x\n"} << QStringList{""} << true;
        QTest::newRow("split inside the lead field")
            << Arrivals{"      ", "  0< You Have", " No Messages >"} << QStringList{none} << false;
        QTest::newRow("split inside a line") << Arrivals{"        2first li", "ne\r\nsecond\r\n"}
                                             << QStringList{"first line", "second"} << true;
        QTest::newRow("split at a line end") << Arrivals{"        2first\r\n", "second\r\n"}
                                             << QStringList{"first", "second"} << true;
        QTest::newRow("split between CR and LF") << Arrivals{"        2first\r", "\nsecond\r\n"}
                                                 << QStringList{"first", "second"} << true;
        QTest::newRow("more than 256 lines: the first 256 are kept")
            << Arrivals{linesReply(300)} << lineTexts(256) << true;

        // A lead field that counts the lines ends the reply with the last
        // counted line: a line that comes after it, sooner than the quiet
        // wait would end, is not listed.
        const QByteArray counted = "        3a@x.org 1\r\nb@x.org 2\r\nc@x.org 3\r\n";
        const QStringList three{"a@x.org 1", "b@x.org 2", "c@x.org 3"};
        QTest::newRow("count reply in many arrivals, a line after it")
            << inPieces(counted, 4) + Arrivals{"late@x.org 4\r\n"} << three << true;
        QTest::newRow("count lies: more lines in the same arrival")
            << Arrivals{counted + "d@x.org 4\r\n"} << three << true;
        QTest::newRow("count lies: fewer lines (the quiet wait ends it)")
            << Arrivals{"        5a@x.org 1\r\nb@x.org 2\r\n"}
            << QStringList{"a@x.org 1", "b@x.org 2"} << true;
        QTest::newRow("lead field no count: every line, however split")
            << inPieces("    lots a@x.org 1\r\nb@x.org 2\r\n", 5) + Arrivals{"c@x.org 3\r\n"}
            << three << true;
    }
    void replyVariants()
    {
        QFETCH(Arrivals, arrivals);
        QFETCH(QStringList, rows);
        QFETCH(bool, listReady);
        ProtocolHarness h;
        QVERIFY(h.logIn(arrivals));
        QCOMPARE(h.rows(), rows);
        QCOMPARE(h.w().st.blnListReady, listReady);
        QVERIFY(h.w().cmdPage->isEnabled());
        QVERIFY(h.w().cmdRecord->isEnabled());
        if (listReady) {
            // Each row's line is kept as sent, CR LF included.
            for (int i = 0; i < rows.size(); ++i)
                QVERIFY(h.w().st.strMsgLine[static_cast<size_t>(i)].startsWith(rows[i]) &&
                        h.w().st.strMsgLine[static_cast<size_t>(i)].endsWith(QLatin1Char('\n')));
        }
        // Nothing of the reply is left over to be taken as a later answer.
        QTest::qWait(Dispatcher::QuietMidLineMs + 50);
        QCOMPARE(h.rows(), rows);
        QCOMPARE(h.sentAfterLogin(), QByteArray());
    }

    void linesKeepTheirLineEnd()
    {
        ProtocolHarness h;
        QVERIFY(h.logIn({"        2x\r\n\xe9t\xe9 2\r\n"}));
        QCOMPARE(h.w().st.strMsgLine[0], QStringLiteral("x\r\n"));
        QCOMPARE(h.w().st.strMsgLine[1], QString::fromLatin1("\xe9t\xe9 2\r\n"));
        QCOMPARE(h.w().st.strMsgLine[2], QString());
    }

    // Logged in, with no retrieval, send or acknowledgment under way: an
    // arrival that is none of the send answers changes nothing.
    void idleDataChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("text") << QByteArray("hello");
        QTest::newRow("lower-case u") << QByteArray("unknown");
        QTest::newRow("binary") << QByteArray("\x00\x01\xff", 3);
        QTest::newRow("a list line") << QByteArray("late@x.org 9\r\n");
    }
    void idleDataChangesNothing()
    {
        QFETCH(QByteArray, data);
        ProtocolHarness h;
        QVERIFY(h.logInWithLines({"a@x.org 1"}));
        const QStringList statusBefore = h.statusTexts;
        h.server.send(data);
        QTest::qWait(100);
        QCOMPARE(h.rows(), QStringList{"a@x.org 1"});
        QCOMPARE(h.statusTexts, statusBefore);
        QCOMPARE(h.sentAfterLogin(), QByteArray());
        QCOMPARE(h.w().st.bytAwaitAck, quint8(0));
        QCOMPARE(h.w().st.intRetrieving, 0);
        QVERIFY(!h.w().cmdRetrieve->isEnabled());
    }

    // A new link takes its first arrival as a login reply again; rows of the
    // earlier link were cleared with it.
    void secondLinkLogsInAfresh()
    {
        ProtocolHarness h;
        QVERIFY(h.logInWithLines({"a@x.org 1"}));
        h.server.closeConnection();
        QTRY_COMPARE(h.w().st.intLoggedIn, 0);
        QCOMPARE(h.rows(), QStringList{});
        QVERIFY(h.reconnect());
        h.server.send("        0< You Have No Messages >", 1);
        QTRY_COMPARE(h.rows(), QStringList{"< You Have No Messages >"});
        QCOMPARE(h.w().st.blnListReady, false);
    }

    // A refused login is shown as a refusal, its reason as plain text: no
    // list, no prompt, the link let go and Reconnect offered.
    void refusalIsNoList()
    {
        ProtocolHarness h;
        QVERIFY(h.connect());
        h.server.send("REFUSED  Sorry, <b>ALICE</b> is not admitted\r\n");
        QTRY_COMPARE(h.w().txtLinkstatus->text(), QStringLiteral("Login Refused"));
        QCOMPARE(h.w().Status->text(), QStringLiteral("Sorry, <b>ALICE</b> is not admitted"));
        QCOMPARE(h.w().Status->textFormat(), Qt::PlainText);
        QCOMPARE(h.rows(), QStringList{});
        QCOMPARE(h.w().st.intLoggedIn, 0);
        QVERIFY(h.server.waitForDisconnect());
        QCOMPARE(controlMismatches(h.w(), {"cmdReconnect"},
                                   {"cmdPage", "cmdRecord", "cmdRetrieve", "cmdDisconnect"}),
                 QString());
    }

    // The link ends while the walk through the list lets events run: the
    // walk stops there, the list is not made ready, no new-mail prompt plays
    // and nothing is enabled for a link that is gone. After the next login
    // each row is the line it shows.
    void linkEndsDuringTheWalk_data()
    {
        QTest::addColumn<bool>("byServer");
        QTest::newRow("Disconnect") << false;
        QTest::newRow("server close") << true;
    }
    void linkEndsDuringTheWalk()
    {
        QFETCH(bool, byServer);
        ProtocolHarness h;
        QVERIFY(h.connect());
        QStringList played;
        bool ended = false;
        QObject scope; // ends the connections before the values they set go
        QObject::connect(h.w().MMControl1, &MultimediaControl::modeChanged, &scope, [&](int m) {
            if (m == MultimediaControl::ModePlaying)
                played << QFileInfo(h.w().MMControl1->fileName()).fileName();
        });
        QObject::connect(h.w().txtInbox->model(), &QAbstractItemModel::rowsInserted, &scope, [&] {
            if (ended || h.w().txtInbox->count() < 10) return;
            ended = true;
            if (byServer) {
                h.server.closeConnection();
                QTest::qWait(100); // handled inside the walk
            } else {
                QTest::mouseClick(h.w().cmdDisconnect, Qt::LeftButton);
            }
        });
        h.server.send(linesReply(200));
        QTRY_VERIFY(ended);
        QTRY_COMPARE(h.w().st.intLoggedIn, 0);
        QTest::qWait(200);
        QCOMPARE(h.rows(), QStringList{});
        QVERIFY(!h.w().st.blnListReady);
        QVERIFY(!played.contains(QStringLiteral("Newmail.wav")));
        QCOMPARE(
            controlMismatches(h.w(), {"cmdReconnect"}, {"cmdPage", "cmdRecord", "cmdDisconnect"}),
            QString());

        QVERIFY(h.reconnect());
        h.server.send(ProtocolHarness::Lead + "x@x.org 1\r\ny@x.org 2\r\n", 1);
        QTRY_COMPARE(h.rows(), (QStringList{"x@x.org 1", "y@x.org 2"}));
        QTRY_VERIFY(h.w().cmdRecord->isEnabled());
        h.w().txtInbox->setCurrentRow(1);
        QCOMPARE(h.w().st.strSelectedMsg, QStringLiteral("y@x.org 2\r\n"));
    }

    // Record pressed while the login's prompt plays (Record stays on after
    // the server's close, for a recording made offline): the prompt's end
    // gives Page back only to a window that is not recording. Pager pressed
    // then switched to the pager with the recording going on unseen behind
    // it. The recording's stop gives Page and Disconnect back.
    void recordingStartedDuringTheLoginPrompt()
    {
        ProtocolHarness h;
        QVERIFY(h.connect());
        FrmClient& w = h.w();
        w.cmdRecord->setEnabled(true);
        bool pressed = false;
        QObject scope; // ends the connection before `pressed` goes
        QObject::connect(w.MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (pressed || mode != MultimediaControl::ModePlaying) return;
            pressed = true;
            QTimer::singleShot(0, w.cmdRecord,
                               [&] { QTest::mouseClick(w.cmdRecord, Qt::LeftButton); });
        });
        h.server.send(ProtocolHarness::Lead + "a@x.org 1\r\n");
        QTRY_VERIFY(pressed && w.st.intRecording == 1);
        QTRY_VERIFY(w.st.blnListReady);
        QTest::qWait(200); // the login's handler past its prompt
        QCOMPARE(w.st.intRecording, 1);
        QCOMPARE(controlMismatches(w, {"cmdRecord"}, {"cmdPage", "cmdDisconnect"}), QString());

        QTest::mouseClick(w.cmdRecord, Qt::LeftButton);
        QCOMPARE(controlMismatches(w, {"cmdRecord", "cmdPage", "cmdDisconnect"}, {}), QString());
    }
};

KESTRA_CLIENT_TEST_MAIN(TestLoginReply)
#include "test_loginreply.moc"
