#include "Launcher.h"

#include "FrmStarter.h"
#include "ServerChoice.h"
#include "core/FirstPaint.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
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
    // run instead gives it a program folder with its prompt sounds. The
    // window comes first: the copying is done once it is painted, or at
    // "Welcome!" if that comes sooner.
    m_firstRun = true;
    showWindow();
    afterFirstPaint(m_window.get(), [this] { prepareFolder(); });
}

void Launcher::prepareFolder()
{
    if (m_prepared) return;
    m_prepared = true;
    m_folder.prepare(m_shareDir);
}

void Launcher::setupServer()
{
    m_firstRun = false;
    showWindow();
    connect(m_window->cmdCancel, &QPushButton::clicked, this, [this] {
        m_window->hide();
        emit finished();
    });
}

void Launcher::showWindow()
{
    m_window = std::make_unique<FrmStarter>(m_firstRun ? FrmStarter::Mode::FirstRun
                                                       : FrmStarter::Mode::ServerOnly);
    const ServerChoice choice =
        ServerChoice::read(m_folder.file(ProgramFolder::ServerSettingsFile));
    m_window->txtServer->setText(choice.address);
    m_window->txtPort->setText(choice.port);
    m_window->chkPrivate->setChecked(choice.privateLink);
    m_unsettledTls = choice.unsettledTls;
    if (!m_unsettledTls.isEmpty()) {
        // Neither ticked nor unticked: the file's value is shown, and kept,
        // until the user decides; then the box is an ordinary one again.
        QCheckBox* box = m_window->chkPrivate;
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
        connect(box, &QCheckBox::stateChanged, box, [box](int state) {
            if (state != Qt::PartiallyChecked) box->setTristate(false);
        });
        m_window->setProblem(choice.problem());
    }
    connect(m_window.get(), &FrmStarter::accepted, this, &Launcher::accepted);
    m_window->show();
    m_window->txtServer->setFocus();
}

void Launcher::accepted()
{
    ServerChoice choice;
    choice.address = m_window->txtServer->text();
    choice.port = m_window->txtPort->text();
    choice.privateLink = m_window->chkPrivate->checkState() == Qt::Checked;
    if (m_window->chkPrivate->checkState() == Qt::PartiallyChecked)
        choice.unsettledTls = m_unsettledTls;
    if (const QString problem = choice.problem(); !problem.isEmpty()) {
        m_window->setProblem(problem);
        return;
    }
    const QString ini = m_folder.file(ProgramFolder::ServerSettingsFile);
    if (!QDir().mkpath(m_folder.path()) || !choice.write(ini)) {
        m_window->setProblem(QStringLiteral("Cannot write ") + QDir::toNativeSeparators(ini));
        return;
    }
    m_window->hide();
    if (m_firstRun) {
        // The client finds its prompt sounds from its first moment.
        prepareFolder();
        startClient();
    } else
        emit finished();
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
