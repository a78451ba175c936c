// The picture panel, the banner and the photo-offer window, driven through
// real widgets.

#include "ClientTestMain.h"
#include "TempProgramFolder.h"
#include "core/ClientContext.h"
#include "core/ClientWindows.h"
#include "core/FrmClient.h"
#include "core/OperatorSettings.h"
#include "side/FrmPhoto.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

// Runs a real client against the photo window to check what it says, what opens it and where it
// stands. Each test builds its own context and windows over a temporary folder, so nothing carries
// over between tests. The movement tests share the nested Client, which shows the main window
// first; simulated mouse moves then go to its widgets, and the outcome is read back through
// ClientWindows and the active window.
class TestSide : public QObject {
    Q_OBJECT

    // A client window shown on screen, as after start-up, with no photo
    // window made yet.
    struct Client {
        // Declaration order matters: the context takes its folder from dir, windows is built on
        // the context, and form comes from windows. Destruction runs the other way, so the folder
        // goes last.
        TempProgramFolder dir;
        ClientContext ctx{dir.folder()};
        ClientWindows windows{ctx};
        FrmClient& form = windows.frmClient();
        Client()
        {
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
        }
        void moveOver(QWidget* w) { QTest::mouseMove(w, w->rect().center()); }
    };

private slots:
    void offerText();
    void panelPictures();
    void movementOpensPhoto_data();
    void movementOpensPhoto();
    void movementBringsPhotoToFront();
    void okHidesAndPlaceIsKept();
};

void TestSide::offerText()
{
    TempProgramFolder dir;
    dir.writeFile(
        ProgramFolder::ServerSettingsFile,
        "[operator]\nname=Acme Voice\npostalLine1=Acme\npostalLine2=Box 9\npostalLine3=Town\n"
        "fee=$7.50\n");
    ClientContext ctx(dir.folder());
    ClientWindows windows(ctx);
    const QString text = FrmPhoto::offerText(ctx.operatorSettings);

    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    // The final line end is cut off first; otherwise split() would add an empty sixteenth entry
    // and the count below would fail.
    const QStringList lines = text.chopped(2).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 15);
    QCOMPARE(lines[0], "Now you can attach your photo to all your outgoing voice messages!");
    QCOMPARE(lines[1], "When a voice message is sent with the photo attached, the recipient ");
    QCOMPARE(lines[2], "will see your photo when they retrieve your message.");
    QVERIFY(lines[3].isEmpty());
    QVERIFY(lines[4].contains(QStringLiteral("$7.50")));
    QVERIFY(lines[5].contains(QStringLiteral("Acme Voice")));
    // Entries 6 to 10 are the three postal lines from the settings file with a blank line on
    // either side.
    QCOMPARE(lines.mid(6, 5), QStringList({"", "Acme", "Box 9", "Town", ""}));
    QVERIFY(text.contains(QStringLiteral("self-addressed stamped envelope")));

    FrmPhoto& photo = windows.frmPhoto();
    QCOMPARE(photo.windowTitle(), "Personal Photo for Kestra System");
    // toPlainText() separates lines with a bare \n, so the box is compared line by line and not
    // with the \r\n text itself.
    QCOMPARE(photo.Text1->toPlainText().split('\n'), lines);
    QVERIFY(!photo.Text1->isEnabled());
    // The box cannot scroll, so every line must show whole.
    photo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&photo));
    const QFontMetrics m(photo.Text1->font());
    const QSize room = photo.Text1->viewport()->size();
    // With a line spacing of 16 pixels, for example, 15 lines need 240 pixels of height.
    QVERIFY(m.lineSpacing() * int(lines.size()) <= room.height());
    for (const QString& line : lines)
        QVERIFY2(m.horizontalAdvance(line) <= room.width(), qPrintable(line));
    QCOMPARE(photo.Label2->text(), "Personalize your voice messages with your photo!");
    QCOMPARE(photo.Label2->palette().color(QPalette::WindowText), QColor(64, 0, 64));
    QVERIFY(!(photo.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint)));
}

void TestSide::panelPictures()
{
    Client c;
    QCOMPARE(c.form.Picture1->pixmap().size(), QSize(80, 60));
    QCOMPARE(c.form.picAdWindows->pixmap().size(), QSize(370, 40));
    QVERIFY(!c.windows.photoVisible());
}

void TestSide::movementOpensPhoto_data()
{
    QTest::addColumn<QString>("over");
    QTest::addColumn<bool>("opens");
    QTest::newRow("panel") << "Picture1" << true;
    QTest::newRow("Move Mouse caption") << "Label1" << false;
    QTest::newRow("Here For Info caption") << "Label2" << false;
    QTest::newRow("banner") << "picAdWindows" << false;
}

void TestSide::movementOpensPhoto()
{
    QFETCH(QString, over);
    QFETCH(bool, opens);
    Client c;
    auto* target = c.form.findChild<QWidget*>(over);
    QVERIFY(target);
    // A press is not what the captions ask for; only movement opens it.
    QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center());
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center());
    QVERIFY(!c.windows.photoVisible());
    c.moveOver(target);
    if (opens) {
        QTRY_VERIFY(c.windows.photoVisible());
    } else {
        // An absence cannot be waited for, so events run for a fixed 50 ms before the single
        // check.
        QTest::qWait(50);
        QVERIFY(!c.windows.photoVisible());
    }
}

void TestSide::movementBringsPhotoToFront()
{
    Client c;
    c.moveOver(c.form.Picture1);
    QTRY_VERIFY(c.windows.photoVisible());
    QTRY_COMPARE(QApplication::activeWindow(), &c.windows.frmPhoto());

    // The photo window stays open but loses activation, so the last check passes only if a further
    // movement activates it again.
    c.form.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &c.form);
    QTest::mouseMove(c.form.Picture1, QPoint(5, 5));
    QTRY_COMPARE(QApplication::activeWindow(), &c.windows.frmPhoto());
}

void TestSide::okHidesAndPlaceIsKept()
{
    Client c;
    c.moveOver(c.form.Picture1);
    QTRY_VERIFY(c.windows.photoVisible());
    FrmPhoto& photo = c.windows.frmPhoto();
    const QRect screen = photo.screen()->geometry();
    // On a 1920 x 1080 screen this gives x = (1920 - 425) / 2 = 747 and y = (1080 - 285) / 2 =
    // 397, as integer division drops the half.
    QCOMPARE(photo.pos(),
             QPoint((screen.width() - 6375 / 15) / 2, (screen.height() - 4275 / 15) / 2));

    // The click is delivered before mouseClick() returns, so the hidden state is checked without
    // waiting.
    QTest::mouseClick(photo.Command1, Qt::LeftButton);
    QVERIFY(!c.windows.photoVisible());

    // The user moved it before closing; it is not centred again.
    photo.move(40, 30);
    // Elsewhere than the last move: a move to the same spot is no movement.
    QTest::mouseMove(c.form.Picture1, QPoint(5, 5));
    QTRY_VERIFY(c.windows.photoVisible());
    // Compares addresses: the same window object must be shown again, not a new one.
    QCOMPARE(&c.windows.frmPhoto(), &photo);
    QCOMPARE(photo.pos(), QPoint(40, 30));
}

KESTRA_CLIENT_TEST_MAIN(TestSide)
#include "test_side.moc"
