#include "Launcher.h"

#include "FrmStarter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

Launcher::Launcher(ProgramFolder folder, QString clientProgram, QString shareDir)
    : m_folder(std::move(folder)), m_clientProgram(std::move(clientProgram)),
      m_shareDir(std::move(shareDir))
{
}

Launcher::~Launcher() = default;

QString Launcher::defaultClientProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kestrac.dll"));
}

void Launcher::load()
{
    if (QFileInfo::exists(m_folder.file(ProgramFolder::SettingsFile))) {
        startClient();
        return;
    }
    // The client's sockets need no component registration here; a first
    // run instead gives it a program folder with its prompt sounds.
    m_folder.prepare(m_shareDir);
    m_window = std::make_unique<FrmStarter>();
    connect(m_window->Command1, &QPushButton::clicked, this, &Launcher::welcomeClicked);
    m_window->show();
}

void Launcher::welcomeClicked()
{
    m_window->hide();
    startClient();
}

void Launcher::startClient()
{
    QProcess client;
    client.setProgram(m_clientProgram);
    client.setWorkingDirectory(m_folder.path());
    if (client.startDetached()) {
        emit finished();
        return;
    }
    // Ending silently would leave the user with nothing on screen and no
    // word why; say what could not be started and end when it is read.
    auto* box = new QMessageBox(
        QMessageBox::Critical, QStringLiteral("Kestra System Setup"),
        QStringLiteral("The Kestra client could not be started.\n\nProgram: %1\nFolder: %2")
            .arg(QDir::toNativeSeparators(m_clientProgram),
                 QDir::toNativeSeparators(m_folder.path())),
        QMessageBox::Ok);
    box->setObjectName(QStringLiteral("startFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, &Launcher::finished);
    box->open();
}
