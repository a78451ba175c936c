// The launcher's two paths and the start of the client, with a stand-in
// client program that writes down the directory it was started in.

#include "ClientTestMain.h"
#include "FrmStarter.h"
#include "Launcher.h"
#include "TempProgramFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

static QMessageBox* visibleMessageBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

class TestLauncher : public QObject {
    Q_OBJECT

    // A program folder that does not exist yet, a share folder with stand-in
    // prompt sounds, and a stand-in client.
    struct Setup {
        QTemporaryDir tmp;
        ProgramFolder folder{tmp.filePath(QStringLiteral("home"))};
        QString share = tmp.filePath(QStringLiteral("share"));
        QString client = tmp.filePath(QStringLiteral("fake-client"));
        QString marker = tmp.filePath(QStringLiteral("started-in"));
        Setup()
        {
            QDir().mkpath(share);
            for (const QString& name : ProgramFolder::promptFiles())
                write(QDir(share).filePath(name), "shipped " + name.toUtf8());
            // Written aside and renamed, so the marker never exists empty.
            write(client, "#!/bin/sh\npwd -P > '" + marker.toUtf8() + ".part' && mv '" +
                              marker.toUtf8() + ".part' '" + marker.toUtf8() + "'\n");
            QFile(client).setPermissions(QFile::permissions(client) | QFile::ExeOwner);
        }
        static void write(const QString& path, const QByteArray& bytes)
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        static QByteArray read(const QString& path)
        {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }
        // The folder exists with the user's own copy of a prompt, which
        // must stay as it is.
        void writeOwnPrompt()
        {
            QDir().mkpath(folder.path());
            write(folder.file(QStringLiteral("Nonew.wav")), "user's own");
        }
        // Every prompt sound shipped, but the user's own Nonew.wav kept.
        void verifyPrepared() const
        {
            for (const QString& name : ProgramFolder::promptFiles()) {
                const QByteArray expected =
                    name == QLatin1String("Nonew.wav") ? "user's own" : "shipped " + name.toUtf8();
                QCOMPARE(read(folder.file(name)), expected);
            }
        }
        bool clientStarted() const { return QFileInfo::exists(marker); }
        QString startedIn() const { return QString::fromUtf8(read(marker)).trimmed(); }
        QString folderPath() const { return QFileInfo(folder.path()).canonicalFilePath(); }
    };

private slots:
    void laterRunStartsClientAtOnce();
    void firstRunPreparesFolderAndWaitsForWelcome();
    void welcomeBeforeFirstPaintPreparesFolderFirst();
    void missingClientIsReported();
    void unusableServerIsNotWritten_data();
    void unusableServerIsNotWritten();
    void setupRewritesOnlyTheServerSetting();
    void setupReadsTheFileAsTheClientDoes_data();
    void setupReadsTheFileAsTheClientDoes();
};

void TestLauncher::laterRunStartsClientAtOnce()
{
    Setup s;
    QDir().mkpath(s.folder.path());
    Setup::write(s.folder.file(ProgramFolder::SettingsFile), "me@example.org \r\n");
    Launcher launcher(s.folder, s.client, s.share);
    QSignalSpy finished(&launcher, &Launcher::finished);

    launcher.load();
    QCOMPARE(finished.size(), 1);
    QVERIFY(!launcher.window());
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    QTRY_VERIFY(s.clientStarted());
    QCOMPARE(s.startedIn(), s.folderPath());
    // A later run does not touch the folder's contents.
    QVERIFY(!QFileInfo::exists(s.folder.file(QStringLiteral("Nonew.wav"))));
}

void TestLauncher::firstRunPreparesFolderAndWaitsForWelcome()
{
    Setup s;
    s.writeOwnPrompt();
    Launcher launcher(s.folder, s.client, s.share);
    QSignalSpy finished(&launcher, &Launcher::finished);

    launcher.load();
    FrmStarter* w = launcher.window();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The prompt sounds are copied once the window is on the screen.
    QTRY_VERIFY(QFileInfo::exists(s.folder.file(ProgramFolder::promptFiles().constLast())));
    s.verifyPrepared();
    QCOMPARE(w->windowTitle(), "Kestra System Setup");
    QVERIFY(!w->Picture1->pixmap().isNull());
    const QRect screen = w->screen()->geometry();
    QCOMPARE(w->pos(), QPoint((screen.width() - w->width() - 8) / 2,
                              (screen.height() - w->height() - 24) / 2));
    QCOMPARE(w->Command1->text(), "Welcome!");
    QVERIFY(!w->cmdCancel);
    // The server setting starts from the service's defaults.
    QCOMPARE(w->txtServer->text(), "127.0.0.1");
    QCOMPARE(w->txtPort->text(), "3300");
    QVERIFY(!w->chkPrivate->isChecked());

    // Nothing starts until the user answers.
    QTest::qWait(200);
    QVERIFY(!s.clientStarted());
    QCOMPARE(finished.size(), 0);

    w->txtServer->clear();
    QTest::keyClicks(w->txtServer, QStringLiteral("voicemail.example.org"));
    w->txtPort->setText(QStringLiteral("3400"));
    w->chkPrivate->setChecked(true);
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QVERIFY(!w->isVisible());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(Setup::read(s.folder.file(ProgramFolder::ServerSettingsFile)),
             "address=voicemail.example.org\nport=3400\ntls=on\n");
    QTRY_VERIFY(s.clientStarted());
    QCOMPARE(s.startedIn(), s.folderPath());
}

// "Welcome!" answered before the window was ever painted (no event has run
// since load()): the folder is still full before the client starts.
void TestLauncher::welcomeBeforeFirstPaintPreparesFolderFirst()
{
    Setup s;
    s.writeOwnPrompt();
    Launcher launcher(s.folder, s.client, s.share);
    QSignalSpy finished(&launcher, &Launcher::finished);

    launcher.load();
    QVERIFY(!QFileInfo::exists(s.folder.file(QStringLiteral("Newmail.wav"))));
    launcher.window()->Command1->click();
    QCOMPARE(finished.size(), 1);
    s.verifyPrepared();
    QTRY_VERIFY(s.clientStarted());
}

// A server setting that cannot be used is said in the window; nothing is
// written and nothing starts until it is corrected.
void TestLauncher::unusableServerIsNotWritten_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("problem");
    QTest::newRow("empty") << ""
                           << "3300"
                           << "Server: no server address.";
    QTest::newRow("blank in the name") << "voice mail"
                                       << "3300"
                                       << "Server: not a host name or IPv4 address.";
    QTest::newRow("port with the host") << "host:3300"
                                        << "3300"
                                        << "Server: not a host name or IPv4 address.";
    QTest::newRow("port out of range") << "10.0.0.5"
                                       << "70000"
                                       << "Port: a number from 1 to 65535.";
    // Shown and refused whole, not cut to a port that looks right.
    QTest::newRow("port of six digits") << "10.0.0.5"
                                        << "330000"
                                        << "Port: a number from 1 to 65535.";
    QTest::newRow("address part with a leading zero")
        << "10.0.0.010"
        << "3300"
        << "Server: an IPv4 address with a leading zero (write 10, not 010).";
}

void TestLauncher::unusableServerIsNotWritten()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, problem);
    Setup s;
    Launcher launcher(s.folder, s.client, s.share);
    QSignalSpy finished(&launcher, &Launcher::finished);
    launcher.load();
    FrmStarter* w = launcher.window();
    w->txtServer->setText(address);
    w->txtPort->setText(port);
    QTest::keyClick(w->txtPort, Qt::Key_Return);
    QCOMPARE(w->labProblem->text(), problem);
    QVERIFY(w->isVisible());
    QCOMPARE(finished.size(), 0);
    QVERIFY(!QFileInfo::exists(s.folder.file(ProgramFolder::ServerSettingsFile)));

    // Corrected, it goes on.
    w->txtServer->setText(QStringLiteral("10.0.0.5"));
    w->txtPort->setText(QStringLiteral("3300"));
    QTest::keyClick(w->txtServer, Qt::Key_Return);
    QCOMPARE(finished.size(), 1);
    QTRY_VERIFY(s.clientStarted());
}

// kestrac --setup: the same window on an existing folder, prefilled from its
// server.ini (an unusable value too, so the user sees what to correct);
// Save rewrites the server's keys only, Cancel writes nothing, and neither
// touches anything else in the folder or starts the client.
void TestLauncher::setupRewritesOnlyTheServerSetting()
{
    Setup s;
    QDir().mkpath(s.folder.path());
    const QByteArray address = "me@example.org \r\n";
    Setup::write(s.folder.file(ProgramFolder::SettingsFile), address);
    const QString ini = s.folder.file(ProgramFolder::ServerSettingsFile);
    const QByteArray before = "# set up by our office\naddress=old server\ntls=on\npagerPort=3202\n"
                              "\n[operator]\nname=Office\n";
    Setup::write(ini, before);

    for (const bool save : {false, true}) {
        Launcher launcher(s.folder, s.client, s.share);
        QSignalSpy finished(&launcher, &Launcher::finished);
        launcher.setupServer();
        FrmStarter* w = launcher.window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->txtServer->text(), "old server");
        QCOMPARE(w->txtPort->text(), "3300");
        QVERIFY(w->chkPrivate->isChecked());
        QCOMPARE(w->Command1->text(), "Save");
        w->txtServer->setText(QStringLiteral("kestra.example.org"));
        w->chkPrivate->setChecked(false);
        QTest::mouseClick(save ? w->Command1 : w->cmdCancel, Qt::LeftButton);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!w->isVisible());
        if (!save) QCOMPARE(Setup::read(ini), before);
    }
    QCOMPARE(Setup::read(ini), "# set up by our office\naddress=kestra.example.org\ntls=off\n"
                               "pagerPort=3202\nport=3300\n\n[operator]\nname=Office\n");
    QCOMPARE(Setup::read(s.folder.file(ProgramFolder::SettingsFile)), address);
    QCOMPARE(QDir(s.folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    QTest::qWait(200);
    QVERIFY(!s.clientStarted());
}

void TestLauncher::missingClientIsReported()
{
    Setup s;
    QDir().mkpath(s.folder.path());
    Setup::write(s.folder.file(ProgramFolder::SettingsFile), "me@example.org \r\n");
    const QString missing = s.tmp.filePath(QStringLiteral("no-such-client"));
    Launcher launcher(s.folder, missing, s.share);
    QSignalSpy finished(&launcher, &Launcher::finished);

    launcher.load();
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = visibleMessageBox()));
    QVERIFY(box->text().contains(missing));
    // The launcher ends only once the user has read why.
    QCOMPARE(finished.size(), 0);
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
}

KESTRA_CLIENT_TEST_MAIN(TestLauncher)
#include "test_launcher.moc"

// The setup window shows server.ini as the client reads it. Every spelling
// of on and off the client takes is shown as such and saved as on or off; a
// value the window cannot read (tls=maybe, address=a,b) is shown for the
// user to settle and the file keeps it until they have: private links are
// never turned off behind the user's back.
void TestLauncher::setupReadsTheFileAsTheClientDoes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("tick");
    QTest::addColumn<QString>("problem"); // on Save; empty: written
    QTest::addColumn<QByteArray>("written");
    const QString none;
    QTest::newRow("tls=true") << QByteArray("address=h.example.org\ntls=true\n") << "h.example.org"
                              << int(Qt::Checked) << none
                              << QByteArray("address=h.example.org\ntls=on\nport=3300\n");
    QTest::newRow("tls=YES") << QByteArray("tls=YES\n") << "127.0.0.1" << int(Qt::Checked) << none
                             << QByteArray("tls=on\naddress=127.0.0.1\nport=3300\n");
    QTest::newRow("tls=1") << QByteArray("tls=1\n") << "127.0.0.1" << int(Qt::Checked) << none
                           << QByteArray("tls=on\naddress=127.0.0.1\nport=3300\n");
    QTest::newRow("tls=no") << QByteArray("tls=no\n") << "127.0.0.1" << int(Qt::Unchecked) << none
                            << QByteArray("tls=off\naddress=127.0.0.1\nport=3300\n");
    QTest::newRow("tls=maybe") << QByteArray("tls=maybe\n") << "127.0.0.1"
                               << int(Qt::PartiallyChecked)
                               << "Private link: tls \"maybe\" is not on or off; tick or untick it."
                               << QByteArray("tls=maybe\n");
    QTest::newRow("address=a,b") << QByteArray("address=a,b\ntls=on\n") << "a,b" << int(Qt::Checked)
                                 << "Server: not a host name or IPv4 address."
                                 << QByteArray("address=a,b\ntls=on\n");
}

void TestLauncher::setupReadsTheFileAsTheClientDoes()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, address);
    QFETCH(int, tick);
    QFETCH(QString, problem);
    QFETCH(QByteArray, written);
    Setup s;
    QDir().mkpath(s.folder.path());
    const QString ini = s.folder.file(ProgramFolder::ServerSettingsFile);
    Setup::write(ini, file);
    Launcher launcher(s.folder, s.client, s.share);
    QSignalSpy finished(&launcher, &Launcher::finished);
    launcher.setupServer();
    FrmStarter* w = launcher.window();
    QCOMPARE(w->txtServer->text(), address);
    QCOMPARE(int(w->chkPrivate->checkState()), tick);
    // An unsettled value is said before Save is pressed, too.
    if (tick == Qt::PartiallyChecked) QCOMPARE(w->labProblem->text(), problem);
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QCOMPARE(w->labProblem->text(), problem);
    QCOMPARE(finished.size(), problem.isEmpty() ? 1 : 0);
    QCOMPARE(Setup::read(ini), written);
    if (tick != Qt::PartiallyChecked) return;

    // Once the user ticks the box it is an ordinary one, and Save writes.
    QTest::mouseClick(w->chkPrivate, Qt::LeftButton);
    QCOMPARE(w->chkPrivate->checkState(), Qt::Checked);
    QTest::mouseClick(w->chkPrivate, Qt::LeftButton);
    QTest::mouseClick(w->chkPrivate, Qt::LeftButton);
    QCOMPARE(w->chkPrivate->checkState(), Qt::Checked);
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(Setup::read(ini), QByteArray("tls=on\naddress=127.0.0.1\nport=3300\n"));
}
