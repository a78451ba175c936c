// The launcher's two paths and the start of the client, with a stand-in
// client program that writes down the directory it was started in.

#include "FrmStarter.h"
#include "Launcher.h"
#include "TempProgramFolder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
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
            write(client, "#!/bin/sh\npwd -P > '" + marker.toUtf8() + "'\n");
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
        bool clientStarted() const { return QFileInfo::exists(marker); }
        QString startedIn() const { return QString::fromUtf8(read(marker)).trimmed(); }
        QString folderPath() const { return QFileInfo(folder.path()).canonicalFilePath(); }
    };

private slots:
    void laterRunStartsClientAtOnce();
    void firstRunPreparesFolderAndWaitsForWelcome();
    void missingClientIsReported();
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
    QDir().mkpath(s.folder.path());
    // The user's own copy of a prompt stays as it is.
    Setup::write(s.folder.file(QStringLiteral("Nonew.wav")), "user's own");
    Launcher launcher(s.folder, s.client, s.share);
    QSignalSpy finished(&launcher, &Launcher::finished);

    launcher.load();
    for (const QString& name : ProgramFolder::promptFiles()) {
        const QByteArray expected =
            name == QLatin1String("Nonew.wav") ? "user's own" : "shipped " + name.toUtf8();
        QCOMPARE(Setup::read(s.folder.file(name)), expected);
    }
    FrmStarter* w = launcher.window();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->windowTitle(), "Kestra System Setup");
    QVERIFY(!w->Picture1->pixmap().isNull());
    const QRect screen = w->screen()->geometry();
    QCOMPARE(w->pos(), QPoint((screen.width() - 3270 / 15) / 2, (screen.height() - 2670 / 15) / 2));
    QCOMPARE(w->Command1->text(), "Welcome!");
    QCOMPARE(w->Command1->mapTo(w, QPoint(0, 0)), QPoint(840 / 15, 1920 / 15));

    // Nothing starts until the user answers.
    QTest::qWait(200);
    QVERIFY(!s.clientStarted());
    QCOMPARE(finished.size(), 0);

    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QVERIFY(!w->isVisible());
    QCOMPARE(finished.size(), 1);
    QTRY_VERIFY(s.clientStarted());
    QCOMPARE(s.startedIn(), s.folderPath());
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

QTEST_MAIN(TestLauncher)
#include "test_launcher.moc"
