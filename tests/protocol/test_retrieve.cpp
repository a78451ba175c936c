// Selecting a waiting message, asking for it, and its download into
// Incoming.Wav, against a fake server that answers with exact bytes.

#include "ClientTestMain.h"
#include "ProtocolHarness.h"
#include "audio/FrmSave.h"
#include "audio/MultimediaControl.h"
#include "audio/Recorder.h"
#include "core/ClientContext.h"
#include "core/FrmClient.h"
#include "core/ServerLink.h"
#include "core/SocketControl.h"
#include "core/Ui.h"
#include "protocol/RetrieveFlow.h"
#include "protocol/SendFlow.h"
#include "wire/Wire.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Arrivals = QList<QByteArray>;

namespace {
const QString Incoming = QStringLiteral("Incoming.Wav");

QByteArray pattern(int size, char first = 'a')
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(first + i % 23);
    return out;
}

void clickRow(FrmClient& w, int row)
{
    const QRect r = w.txtInbox->visualItemRect(w.txtInbox->item(row));
    QTest::mouseClick(w.txtInbox->viewport(), Qt::LeftButton, {}, r.center());
}

// Logged in with `lines`, row `row` selected and Retrieve clicked; the
// server has the request.
bool retrieveRow(ProtocolHarness& h, const QStringList& lines, int row)
{
    if (!h.logInWithLines(lines)) return false;
    clickRow(h.w(), row);
    if (!h.w().cmdRetrieve->isEnabled()) return false;
    QTest::mouseClick(h.w().cmdRetrieve, Qt::LeftButton);
    const QByteArray request = "R" + lines[row].toLatin1() + "\r\n";
    return h.waitForSent(request);
}

// Answers the request, then the size request with `size`; the client has
// asked for the data.
bool answerUpToData(ProtocolHarness& h, const Arrivals& sizeArrivals)
{
    h.server.send("OK");
    if (!QTest::qWaitFor([&] { return h.sentAfterLogin().endsWith("G"); }, 5000)) return false;
    h.sendApart(sizeArrivals);
    return QTest::qWaitFor([&] { return h.sentAfterLogin().endsWith("Gg"); }, 5000);
}

// A first message (of two listed) received and played: Replay and Save are on.
bool firstOfTwoPlayed(ProtocolHarness& h)
{
    if (!retrieveRow(h, {"a@x.org 1", "b@x.org 2"}, 0)) return false;
    if (!answerUpToData(h, {wire::encodeInt32(3)})) return false;
    h.server.send("abc");
    return QTest::qWaitFor([&] { return h.w().cmdPlay->isEnabled() && h.w().cmdSave->isEnabled(); },
                           5000);
}

// The Save dialog open beside the window, a target typed into it.
FrmSave& saveDialogOpenWith(ProtocolHarness& h, const QString& target)
{
    FrmSave& save = h.client.windows().frmSave();
    save.open();
    save.txtSaveWav->setText(target);
    return save;
}

// The second message asked for; its size, `size`, is in.
bool secondRequested(ProtocolHarness& h, qint32 size)
{
    clickRow(h.w(), 1);
    QTest::mouseClick(h.w().cmdRetrieve, Qt::LeftButton);
    return h.waitForSent("Ra@x.org 1\r\nGgRb@x.org 2\r\n") &&
           answerUpToData(h, {wire::encodeInt32(size)});
}

const QString CutOffNotSaved =
    QStringLiteral("This message was cut off: retrieve it again to save it");
const QString CutOffReplayed = QStringLiteral("Message Was Cut Off: Retrieve It Again");

const QStringList LockedByRetrieve{"cmdRetrieve", "cmdRecord",    "cmdPage", "cmdDisconnect",
                                   "cmdClose",    "txtRecipient", "txtInbox"};
// Also locked while the message arrives, but given back only with a
// message: Replay and Save act on the file being written, Send would start
// a conversation inside the download.
const QStringList LockedWhileReceiving =
    LockedByRetrieve + QStringList{"cmdPlay", "cmdSave", "cmdSend"};
} // namespace

class TestRetrieve : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowClicks_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("retrieveEnabled");
        QTest::newRow("message row")
            << QStringList{"a@x.org 1", "b@x.org 2"} << QByteArray() << "b@x.org 2\r\n"
            << true;
        QTest::newRow("no-messages row")
            << QStringList{} << QByteArray("        0< You Have No Messages >") << "" << false;
    }
    void rowClicks()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, reply);
        QFETCH(QString, selected);
        QFETCH(bool, retrieveEnabled);
        ProtocolHarness h;
        QVERIFY(reply.isEmpty() ? h.logInWithLines(lines) : h.logIn({reply}));
        clickRow(h.w(), h.w().txtInbox->count() - 1);
        QCOMPARE(h.w().st.strSelectedMsg, selected);
        QCOMPARE(h.w().cmdRetrieve->isEnabled(), retrieveEnabled);
    }

    // A one-character line goes back as R, the character, CR, LF; the
    // earlier message file is gone once the request is out.
    void retrieveRequestAndLockedControls()
    {
        ProtocolHarness h;
        h.client.folder().writeFile(Incoming, "stale message");
        QVERIFY(retrieveRow(h, {"x"}, 0));
        QCOMPARE(h.sentAfterLogin(), QByteArray("Rx\r\n"));
        QVERIFY(!QFile::exists(h.client.folder().file(Incoming)));
        QCOMPARE(controlMismatches(h.w(), {}, LockedWhileReceiving), QString());
        QCOMPARE(h.w().st.intRetrieving, 1);
    }

    // A download owns the link and the file it writes until it ends. What
    // the user can still reach meanwhile (Send once offered, Save through
    // its open dialog, Preview, a click on Retrieve that gets through)
    // sends nothing, moves no part of the file and gives back no control
    // the download locked.
    void nothingElseWhileReceiving_data()
    {
        QTest::addColumn<QString>("intrusion");
        QTest::newRow("Send for a recording made before") << "send";
        QTest::newRow("Retrieve again") << "retrieve";
        QTest::newRow("Save, its dialog open since before") << "save";
        QTest::newRow("Preview, whose end gives controls back") << "preview";
    }
    void nothingElseWhileReceiving()
    {
        QFETCH(QString, intrusion);
        ProtocolHarness h;
        QVERIFY(firstOfTwoPlayed(h));
        // A recording ready to go, a real sound so that Preview plays it.
        h.prepareRecording(h.client.folder().readFile(QStringLiteral("Nonew.wav")),
                           QStringLiteral("bob@example.org"));
        h.w().poll();
        QVERIFY(h.w().cmdSend->isEnabled());
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("kept.wav"));
        FrmSave& save = saveDialogOpenWith(h, target);
        QVERIFY(secondRequested(h, 2000));
        const QByteArray body = pattern(2000);
        h.server.send(body.left(1000));
        QTRY_COMPARE(h.w().st.lngReceived, 1000);
        const QByteArray sentSoFar = h.sentAfterLogin();

        if (intrusion == QLatin1String("send")) {
            h.w().poll();
            QVERIFY(!h.w().cmdSend->isEnabled());
            h.w().sendFlow().sendClicked();
        } else if (intrusion == QLatin1String("retrieve")) {
            h.w().retrieveFlow().retrieveClicked();
        } else if (intrusion == QLatin1String("save")) {
            QTest::mouseClick(save.cmdSaveWav, Qt::LeftButton);
            QVERIFY(!QFile::exists(target));
            QCOMPARE(ui::textColour(save.labSaveFormat), ui::Red);
        } else {
            QVERIFY(h.w().cmdPreview->isEnabled());
            QTest::mousePress(h.w().cmdPreview, Qt::LeftButton);
            QTest::mouseRelease(h.w().cmdPreview, Qt::LeftButton);
            QCOMPARE(QFileInfo(h.w().MMControl1->fileName()).fileName(), QStringLiteral("Msg.Dat"));
        }
        QCOMPARE(controlMismatches(h.w(), {}, LockedWhileReceiving), QString());
        QTest::qWait(50);
        QCOMPARE(h.sentAfterLogin(), sentSoFar);

        h.server.send(body.mid(1000));
        QTRY_COMPARE(h.w().st.intRetrieving, 0);
        QTRY_VERIFY(h.w().cmdPlay->isEnabled());
        QCOMPARE(h.client.folder().readFile(Incoming), body);
    }

    // The login's prompt gives Page and Record back at its end; a download
    // started while it played keeps them until the download's own end.
    void retrievalStartedDuringTheLoginPrompt()
    {
        ProtocolHarness h;
        QVERIFY(h.connect());
        FrmClient& w = h.w();
        bool started = false;
        QObject scope; // ends the connections before the locals go
        QObject::connect(w.MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (started || mode != MultimediaControl::ModePlaying) return;
            started = true;
            clickRow(w, 0);
            QTest::mouseClick(w.cmdRetrieve, Qt::LeftButton);
        });
        h.server.onData = [&](int, const QByteArray&) {
            const QByteArray sent = h.sentAfterLogin();
            if (sent == "Ra@x.org 1\r\n")
                h.server.send("OK");
            else if (sent.endsWith("\r\nG"))
                h.server.send(wire::encodeInt32(2000));
            else if (sent.endsWith("Gg"))
                h.server.send(pattern(1000));
        };
        h.server.send(ProtocolHarness::Lead + "a@x.org 1\r\n");
        QTRY_VERIFY(started);
        QTRY_VERIFY(w.MMControl1->mode() != MultimediaControl::ModePlaying &&
                    w.st.lngReceived == 1000);
        QTest::qWait(50);
        QCOMPARE(w.st.intRetrieving, 1);
        QCOMPARE(controlMismatches(w, {}, LockedWhileReceiving), QString());

        h.server.send(pattern(1000));
        QTRY_COMPARE(w.st.intRetrieving, 0);
        QTRY_VERIFY(w.cmdPage->isEnabled() && w.cmdRecord->isEnabled());
    }

    void doubleClickRetrievesThatRowAtOnce()
    {
        ProtocolHarness h;
        QVERIFY(h.logInWithLines({"a@x.org 1", "b@x.org 2"}));
        const QRect r = h.w().txtInbox->visualItemRect(h.w().txtInbox->item(1));
        // A real double-click: press and release, then the second press.
        QTest::mouseClick(h.w().txtInbox->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(h.w().txtInbox->viewport(), Qt::LeftButton, {}, r.center());
        QVERIFY(h.waitForSent("Rb@x.org 2\r\n"));
    }

    // During a retrieval every arrival is download data, whatever it looks
    // like; the progress follows each arrival and the file holds exactly the
    // bytes sent.
    void download_data()
    {
        QTest::addColumn<Arrivals>("blocks");
        QTest::addColumn<QStringList>("progress");
        const QByteArray body = pattern(2500);
        QTest::newRow("2500 bytes as 1000, 1000, 500")
            << Arrivals{body.left(1000), body.mid(1000, 1000), body.mid(2000)}
            << QStringList{"40", "80", "100"};
        QTest::newRow("blocks that look like answers")
            << Arrivals{"G" + body.left(999), "g" + body.mid(1000, 999), "U" + body.mid(2000, 499)}
            << QStringList{"40", "80", "100"};
        QTest::newRow("one arrival") << Arrivals{body} << QStringList{"100"};
        QTest::newRow("uneven shares are cut, not rounded")
            << Arrivals{body.left(833), body.mid(833)} << QStringList{"33", "100"};
    }
    void download()
    {
        QFETCH(Arrivals, blocks);
        QFETCH(QStringList, progress);
        ProtocolHarness h;
        QVERIFY(retrieveRow(h, {"a@x.org 1"}, 0));
        const QByteArray body = blocks.join();
        QVERIFY(answerUpToData(h, {wire::encodeInt32(static_cast<qint32>(body.size()))}));
        h.statusTexts.clear();
        h.sendApart(blocks);
        QTRY_COMPARE(h.w().st.intRetrieving, 0);

        QStringList expected;
        for (const QString& p : progress)
            expected << QStringLiteral("Receiving progress: %1%").arg(p);
        expected << QStringLiteral("File Transfer Complete");
        QCOMPARE(h.statusTexts.mid(0, expected.size()), expected);
        QCOMPARE(h.client.folder().readFile(Incoming), body);
        QVERIFY(!isOpenInThisProcess(h.client.folder().file(Incoming)));
        QCOMPARE(h.sentAfterLogin(), QByteArray("Ra@x.org 1\r\nGg"));
        QCOMPARE(controlMismatches(h.w(), {"cmdDisconnect", "cmdClose"}, {}), QString());
    }

    void statusWhileRetrieving()
    {
        ProtocolHarness h;
        QVERIFY(retrieveRow(h, {"a@x.org 1"}, 0));
        h.server.send("OK");
        QTRY_COMPARE(h.w().Status->text(), QStringLiteral("Retrieving Voicemail..."));
    }

    // The size may come in pieces: it is whole at 4 bytes.
    void sizeInPieces()
    {
        ProtocolHarness h;
        QVERIFY(retrieveRow(h, {"a@x.org 1"}, 0));
        const QByteArray size = wire::encodeInt32(3000);
        h.server.send("OK");
        QTRY_VERIFY(h.sentAfterLogin().endsWith("G"));
        h.sendApart({size.left(1), size.mid(1, 2)});
        QTest::qWait(50);
        QVERIFY(!h.sentAfterLogin().endsWith("g"));
        h.server.send(size.mid(3));
        QTRY_VERIFY(h.sentAfterLogin().endsWith("Gg"));
        QCOMPARE(h.w().st.lngIncomingSize, 3000);
    }

    // An empty message completes at once with an empty file; a negative size
    // is no message: nothing more is asked, no file is left and the window
    // is given back.
    void unusableSizes_data()
    {
        QTest::addColumn<qint32>("size");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("fileLeft");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("zero") << 0 << "File Transfer Complete" << true
                              << QByteArray("Ra@x.org 1\r\nGg");
        QTest::newRow("negative") << -5 << "Message Could Not Be Retrieved" << false
                                  << QByteArray("Ra@x.org 1\r\nG");
    }
    void unusableSizes()
    {
        QFETCH(qint32, size);
        QFETCH(QString, status);
        QFETCH(bool, fileLeft);
        QFETCH(QByteArray, sent);
        ProtocolHarness h;
        QVERIFY(retrieveRow(h, {"a@x.org 1"}, 0));
        h.server.send("OK");
        QTRY_VERIFY(h.sentAfterLogin().endsWith("G"));
        h.server.send(wire::encodeInt32(size));
        QTRY_COMPARE(h.w().st.intRetrieving, 0);
        QVERIFY(!h.statusTexts.join(QLatin1Char('|')).contains(QLatin1String("progress")));
        QVERIFY(h.statusTexts.contains(status));
        QCOMPARE(h.w().st.intRetrieveStep, 0);
        QCOMPARE(QFile::exists(h.client.folder().file(Incoming)), fileLeft);
        if (fileLeft) QCOMPARE(h.client.folder().readFile(Incoming), QByteArray());
        QVERIFY(!isOpenInThisProcess(h.client.folder().file(Incoming)));
        QTest::qWait(50);
        QCOMPARE(h.sentAfterLogin(), sent);
        if (!fileLeft) QCOMPARE(controlMismatches(h.w(), LockedByRetrieve, {}), QString());
    }

    void incomingFileCannotBeWritten()
    {
        ProtocolHarness h;
        QVERIFY(retrieveRow(h, {"a@x.org 1"}, 0));
        // A folder in the file's place cannot be opened for writing.
        QDir(h.client.folder().path()).mkdir(Incoming);
        h.server.send("OK");
        QTRY_COMPARE(h.w().st.intRetrieving, 0);
        QCOMPARE(h.w().Status->text(), QStringLiteral("Message Could Not Be Retrieved"));
        QTest::qWait(50);
        QCOMPARE(h.sentAfterLogin(), QByteArray("Ra@x.org 1\r\n"));
        QCOMPARE(controlMismatches(h.w(), LockedByRetrieve, {}), QString());
    }

    // Arrivals handled inside a block's event run (the next block, or the
    // link's close) leave the outer block nothing to finish: one completion,
    // and no completion at all after a loss.
    void arrivalsInsideABlock_data()
    {
        QTest::addColumn<bool>("closeInside");
        QTest::addColumn<int>("completions");
        QTest::newRow("the last block") << false << 1;
        QTest::newRow("the link's close") << true << 0;
    }
    void arrivalsInsideABlock()
    {
        QFETCH(bool, closeInside);
        QFETCH(int, completions);
        ProtocolHarness h;
        QVERIFY(retrieveRow(h, {"a@x.org 1"}, 0));
        QVERIFY(answerUpToData(h, {wire::encodeInt32(2000)}));
        const QByteArray body = pattern(2000);
        bool done = false;
        QObject::connect(&h.w(), &FrmClient::statusTextSet, &h.server, [&](const QString& t) {
            if (done || t != QLatin1String("Receiving progress: 50%")) return;
            done = true;
            if (closeInside)
                h.server.closeConnection();
            else
                h.server.send(body.mid(1000));
            // The client handles that now, before this block's handler goes on.
            QTest::qWait(100);
        });
        h.server.send(body.left(1000));
        QTRY_VERIFY(done);
        QTest::qWait(150);
        QCOMPARE(h.statusTexts.count(QStringLiteral("File Transfer Complete")), completions);
        QCOMPARE(h.w().st.intRetrieving, 0);
        QVERIFY(!isOpenInThisProcess(h.client.folder().file(Incoming)));
        if (closeInside) {
            QCOMPARE(h.w().txtLinkstatus->text(), QStringLiteral("Server Offline"));
            // The part already written stays on disk.
            QCOMPARE(h.client.folder().readFile(Incoming), body.left(1000));
        } else {
            QCOMPARE(h.client.folder().readFile(Incoming), body);
        }
    }

    // Something more from the server while the finished download lets
    // events run is dropped: the message just received stays whole, no new
    // size request goes out, and the next retrieval works.
    void surplusAfterTheLastBlock()
    {
        ProtocolHarness h;
        QVERIFY(retrieveRow(h, {"a@x.org 1"}, 0));
        QVERIFY(answerUpToData(h, {wire::encodeInt32(3)}));
        bool sent = false;
        QObject scope; // ends the connection before `sent` goes
        QObject::connect(&h.w(), &FrmClient::statusTextSet, &scope, [&](const QString& t) {
            if (sent || t != QLatin1String("File Transfer Complete")) return;
            sent = true;
            h.server.send("surplus");
            QTest::qWait(100);
        });
        h.server.send("abc");
        QTRY_COMPARE(h.w().st.intRetrieving, 0);
        QVERIFY(sent);
        QTest::qWait(100);
        QCOMPARE(h.client.folder().readFile(Incoming), QByteArray("abc"));
        QCOMPARE(h.sentAfterLogin(), QByteArray("Ra@x.org 1\r\nGg"));
        QVERIFY(!isOpenInThisProcess(h.client.folder().file(Incoming)));
    }

    // Focus entering the list chooses no row; a click or an arrow key does,
    // and the row chosen is the line asked for.
    void focusChoosesNoRow()
    {
        ProtocolHarness h;
        QVERIFY(h.logInWithLines({"a@x.org 1", "b@x.org 2"}));
        h.w().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&h.w()));
        h.w().txtInbox->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(h.w().txtInbox->hasFocus());
        QCOMPARE(h.w().txtInbox->currentRow(), 0); // focus did move the current row
        QVERIFY(!h.w().cmdRetrieve->isEnabled());
        QCOMPARE(h.w().st.strSelectedMsg, QString());
        QTest::keyClick(h.w().txtInbox, Qt::Key_Down);
        QCOMPARE(h.w().st.strSelectedMsg, QStringLiteral("b@x.org 2\r\n"));
        QVERIFY(h.w().cmdRetrieve->isEnabled());
        clickRow(h.w(), 0);
        QCOMPARE(h.w().st.strSelectedMsg, QStringLiteral("a@x.org 1\r\n"));
    }

    // A retrieval that cannot go out (the link failed) says so and locks
    // nothing; the earlier message stays, and nothing is left awaited for
    // the next login.
    void retrieveOnAFailedLink()
    {
        ProtocolHarness h;
        h.client.folder().writeFile(Incoming, "earlier message");
        QVERIFY(h.logInWithLines({"a@x.org 1"}));
        clickRow(h.w(), 0);
        QVERIFY(h.w().cmdRetrieve->isEnabled());
        auto* socket = h.w().link().socket().findChild<QTcpSocket*>();
        QVERIFY(socket);
        Q_EMIT socket->errorOccurred(QAbstractSocket::NetworkError);
        QTRY_COMPARE(h.w().st.intLinkError, 1);
        QTest::mouseClick(h.w().cmdRetrieve, Qt::LeftButton);
        QCOMPARE(h.w().Status->text(), QStringLiteral("Message Could Not Be Retrieved"));
        QCOMPARE(h.w().st.intRetrieving, 0);
        QCOMPARE(controlMismatches(h.w(), {"cmdClose", "txtRecipient", "txtInbox"}, {}), QString());
        QCOMPARE(h.client.folder().readFile(Incoming), QByteArray("earlier message"));
        QCOMPARE(h.sentAfterLogin(), QByteArray());
    }

    // A close during a download closes the partly written file; after
    // reconnecting, a retrieval works normally.
    void linkLostThenRetrieveAgain()
    {
        ProtocolHarness h;
        QVERIFY(retrieveRow(h, {"a@x.org 1"}, 0));
        QVERIFY(answerUpToData(h, {wire::encodeInt32(2000)}));
        h.server.send(pattern(700));
        QTRY_COMPARE(h.w().Status->text(), QStringLiteral("Receiving progress: 35%"));
        h.server.closeConnection();
        QTRY_COMPARE(h.w().st.intRetrieving, 0);
        QVERIFY(!isOpenInThisProcess(h.client.folder().file(Incoming)));

        QVERIFY(h.reconnect());
        h.server.send(ProtocolHarness::Lead + "a@x.org 1\r\n", 1);
        QTRY_COMPARE(h.rows(), QStringList{"a@x.org 1"});
        clickRow(h.w(), 0);
        QTest::mouseClick(h.w().cmdRetrieve, Qt::LeftButton);
        QVERIFY(h.waitForSent("Ra@x.org 1\r\n", 1));
        h.server.send("OK", 1);
        QTRY_VERIFY(h.server.received(1).endsWith("G"));
        h.server.send(wire::encodeInt32(3), 1);
        QTRY_VERIFY(h.server.received(1).endsWith("Gg"));
        h.server.send("abc", 1);
        QTRY_COMPARE(h.w().st.intRetrieving, 0);
        QCOMPARE(h.client.folder().readFile(Incoming), QByteArray("abc"));
    }

    // A message cut off by the loss of the link stays as a partial file, but
    // it is not the message: the Save dialog, open beside the window since
    // the message before, neither moves it nor says it worked, by its button
    // or by Enter; the replay routine (Replay's click, also run by each
    // download's end) plays none of it and says why.
    void cutOffMessageIsNotTakenForTheMessage_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Save button") << "button";
        QTest::newRow("Enter in the Save dialog") << "enter";
        QTest::newRow("Replay") << "replay";
    }
    void cutOffMessageIsNotTakenForTheMessage()
    {
        QFETCH(QString, action);
        ProtocolHarness h;
        QVERIFY(firstOfTwoPlayed(h));
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("kept.wav"));
        FrmSave& save = saveDialogOpenWith(h, target);
        QVERIFY(secondRequested(h, 2000));
        const QByteArray part = pattern(700);
        h.server.send(part);
        QTRY_COMPARE(h.w().st.lngReceived, 700);
        h.server.closeConnection();
        QTRY_COMPARE(h.w().st.intRetrieving, 0);

        if (action == QLatin1String("replay")) {
            // The first message's replay left its name in the control.
            h.w().MMControl1->setFileName(QString());
            h.w().recorder().replay();
            QCOMPARE(h.w().MMControl1->fileName(), QString());
            QCOMPARE(h.w().Status->text(), CutOffReplayed);
        } else {
            if (action == QLatin1String("button"))
                QTest::mouseClick(save.cmdSaveWav, Qt::LeftButton);
            else
                QTest::keyClick(save.txtSaveWav, Qt::Key_Return);
            QVERIFY(!QFile::exists(target));
            QCOMPARE(ui::textColour(save.labSaveFormat), ui::Red);
            QCOMPARE(save.labSaveFormat->text(), CutOffNotSaved);
            QCOMPARE(save.cmdCancel->text(), QStringLiteral("Cancel"));
            QVERIFY(save.isVisible());
        }
        // The partial file stays as it was received.
        QCOMPARE(h.client.folder().readFile(Incoming), part);
    }
};

KESTRA_CLIENT_TEST_MAIN(TestRetrieve)
#include "test_retrieve.moc"
