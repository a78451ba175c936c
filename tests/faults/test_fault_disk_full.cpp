// The disk fills up while a message is written to Incoming.Wav: the program
// folder is a 256 KB tmpfs and the message is larger. The client says so,
// keeps its link, deletes the partial file, gives the window back and loses
// none of the user's other files; the next message that fits is received.

#include "ClientFixture.h"
#include "ClientTestMain.h"
#include "PatternBytes.h"
#include "ProtocolHarness.h"
#include "RawClient.h"
#include "ServerProcess.h"
#include "core/FrmClient.h"
#include "core/SettingsFile.h"
#include "protocol/RetrieveFlow.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");
const QString Incoming = QStringLiteral("Incoming.Wav");

// A small tmpfs over a folder, lazily unmounted at the end (files the
// client still holds there do not keep it mounted).
struct SmallDisk {
    explicit SmallDisk(const QString& path) : path(path.toLocal8Bit())
    {
        mounted = ::mount("tmpfs", this->path.constData(), "tmpfs", 0, "size=256k") == 0;
        if (!mounted) why = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted) ::umount2(path.constData(), MNT_DETACH);
    }
    QByteArray path;
    bool mounted = false;
    QByteArray why;
};

int rowContaining(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().contains(text)) return i;
    return -1;
}

const QStringList LockedByRetrieve{"cmdRetrieve", "cmdRecord",    "cmdPage", "cmdDisconnect",
                                   "cmdClose",    "txtRecipient", "txtInbox"};
} // namespace

class TestFaultDiskFull : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void incomingMessageLargerThanTheDisk()
    {
        ServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QByteArray large = patternBytes(600 * 1024, 7);
        const QByteArray small = patternBytes(20 * 1024, 3);
        {
            RawClient alice(server.port());
            alice.login(Alice);
            RawClient bob(server.port());
            bob.login(Bob);
            QCOMPARE(bob.sendMessage(Alice, large), QByteArray("Message stored"));
            QCOMPARE(bob.sendMessage(Alice, small), QByteArray("Message stored"));
        }

        ClientFixture client(server.port());
        SmallDisk disk(client.folder().path());
        if (!disk.mounted)
            QSKIP(qPrintable("cannot mount a tmpfs as the program folder (needs root and "
                             "mount permission): " +
                             QString::fromLocal8Bit(disk.why)));
        // The user's files, on the small disk.
        const QByteArray book = "[Bob]  bob@example.org\r\n";
        const QByteArray recording = patternBytes(8 * 1024, 5);
        QVERIFY(settingsfile::writeAddress(client.folder().file("kestra.ini"), Alice));
        const QByteArray settings = client.folder().readFile("kestra.ini");
        client.folder().writeFile("adrbk.lst", book);
        client.folder().writeFile("Msg.Dat", recording);

        QStringList statusTexts;
        QObject::connect(&client.w(), &FrmClient::statusTextSet, &client.w(),
                         [&](const QString& t) { statusTexts << t; });
        client.start();
        FrmClient& w = client.w();
        QTRY_COMPARE(w.txtInbox->count(), 2);
        QTRY_VERIFY(w.cmdRecord->isEnabled());

        auto retrieve = [&](qsizetype size) {
            const int row = rowContaining(w.txtInbox, QStringLiteral(" %1 bytes").arg(size));
            QVERIFY(row >= 0);
            w.txtInbox->setCurrentRow(row);
            w.retrieveFlow().rowClicked(row);
            statusTexts.clear();
            QTest::mouseClick(w.cmdRetrieve, Qt::LeftButton);
            // Close is locked by the click and given back by either ending.
            QTRY_VERIFY(w.st.intRetrieving == 0 && w.cmdClose->isEnabled());
        };

        retrieve(large.size());
        QVERIFY2(statusTexts.contains(QStringLiteral("Message Could Not Be Saved: Disk Full")),
                 qPrintable(statusTexts.join(QLatin1Char('|'))));
        QVERIFY(!statusTexts.contains(QStringLiteral("File Transfer Complete")));
        QCOMPARE(w.Status->text(), QStringLiteral("Message Could Not Be Saved: Disk Full"));
        QVERIFY(!QFile::exists(client.folder().file(Incoming)));
        QVERIFY(!isOpenInThisProcess(client.folder().file(Incoming)));
        QCOMPARE(controlMismatches(w, LockedByRetrieve, {}), QString());
        QCOMPARE(w.st.intLoggedIn, 1);
        QCOMPARE(w.txtInbox->count(), 2);
        QCOMPARE(client.folder().readFile("kestra.ini"), settings);
        QCOMPARE(client.folder().readFile("adrbk.lst"), book);
        QCOMPARE(client.folder().readFile("Msg.Dat"), recording);

        // The rest of the large message was not taken for anything else,
        // and a message that fits is received on the same link.
        retrieve(small.size());
        QVERIFY2(statusTexts.contains(QStringLiteral("File Transfer Complete")),
                 qPrintable(statusTexts.join(QLatin1Char('|'))));
        QCOMPARE(client.folder().readFile(Incoming), small);
    }
};

KESTRA_CLIENT_TEST_MAIN(TestFaultDiskFull)
#include "test_fault_disk_full.moc"
