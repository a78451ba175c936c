#include "FrmSave.h"

#include "audio/FileMove.h"
#include "core/ClientContext.h"
#include "core/ClientWindows.h"
#include "core/FrmClient.h"
#include "core/Twips.h"
#include "core/Ui.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QString SaveFormat = QStringLiteral("Enter as: Path\\Filename[.Wav]");
}

FrmSave::FrmSave(ClientContext& ctx, ClientWindows& windows)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_ctx(ctx),
      m_windows(windows)
{
    setObjectName(QStringLiteral("frmSave"));
    setWindowTitle(QStringLiteral("Save Voice Message as a Wavefile"));
    ui::useDesignFont(this);
    setFixedSize(twips(4800), twips(1440));
    txtSaveWav = placed(new QLineEdit(this), "txtSaveWav", 120, 120, 4560, 285);
    labSaveFormat = placed(new QLabel(SaveFormat, this), "labSaveFormat", 120, 480, 4560, 255);
    cmdSaveWav =
        placed(new QPushButton(QStringLiteral("Save"), this), "cmdSaveWav", 1080, 900, 1215, 330);
    cmdCancel =
        placed(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel", 2520, 900, 1215, 330);
    setTabOrder(txtSaveWav, cmdSaveWav);
    setTabOrder(cmdSaveWav, cmdCancel);

    // Window created: Save enabled, "Cancel".
    cmdSaveWav->setEnabled(true);
    cmdCancel->setText(QStringLiteral("Cancel"));

    connect(cmdSaveWav, &QPushButton::clicked, this, &FrmSave::saveClicked);
    connect(cmdCancel, &QPushButton::clicked, this, &FrmSave::cancelClicked);
    ui::onEnterKey(txtSaveWav, [this] { enterPressed(); });
}

void FrmSave::open()
{
    show();
    raise();
    activateWindow();
}

QString FrmSave::targetPath() const
{
    // A relative path is taken relative to the program folder, the client's
    // current folder. "~" is the home folder, as in a shell or the desktop's
    // file dialogs: a folder of that name in the program folder is meant by
    // no one.
    QString typed = txtSaveWav->text();
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        typed = QDir::homePath() + typed.mid(1);
    return QDir(m_ctx.folder.path()).absoluteFilePath(typed);
}

// An empty reason puts the format hint back, now in red; that is the answer to an empty path.
void FrmSave::refuse(const QString& why)
{
    QApplication::beep();
    ui::setTextColour(labSaveFormat, ui::Red);
    labSaveFormat->setText(why.isEmpty() ? SaveFormat : why);
    txtSaveWav->setFocus();
}

bool FrmSave::store(bool replace)
{
    // The dialog stays open beside the window, and a retrieval started
    // meanwhile writes the next message into the file this would move.
    if (m_windows.frmClient().st.intRetrieving == 1) {
        refuse(QStringLiteral("A message is being received: save it once it has played"));
        return false;
    }
    // The link was lost while it arrived: saved, the part would pass for the
    // message, and the user would keep it believing it whole.
    if (m_windows.frmClient().st.incomingCutOff) {
        refuse(QStringLiteral("This message was cut off: retrieve it again to save it"));
        return false;
    }
    const filemove::Outcome outcome =
        filemove::move(m_ctx.folder.file(ProgramFolder::IncomingFile), targetPath(), replace);
    if (outcome.result == filemove::Result::TargetExists && !replace) {
        // The button never replaces a file silently; Enter does, as the label says.
        refuse(outcome.reason + QStringLiteral(": press Enter to replace it"));
        return false;
    }
    if (outcome.result != filemove::Result::Moved) {
        refuse(outcome.reason);
        return false;
    }
    labSaveFormat->setText(SaveFormat);
    cmdSaveWav->setEnabled(false);
    cmdCancel->setText(QStringLiteral("Ok"));
    return true;
}

void FrmSave::dropLineBreaks()
{
    // A path pasted with its line's end (a triple-click copies it) holds a
    // line break the box shows as a blank at most; no name the user means
    // has one, and a file saved under it would be found by no one.
    QString text = txtSaveWav->text();
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    if (text != txtSaveWav->text()) txtSaveWav->setText(text);
}

void FrmSave::saveClicked()
{
    dropLineBreaks();
    if (txtSaveWav->text().isEmpty()) {
        refuse(QString());
        return;
    }
    store(false);
}

void FrmSave::enterPressed()
{
    dropLineBreaks();
    if (txtSaveWav->text().isEmpty()) {
        refuse(QString());
        return;
    }
    if (!txtSaveWav->text().contains(QLatin1Char('.')))
        txtSaveWav->setText(txtSaveWav->text() + QStringLiteral(".Wav"));
    if (!store(true)) return;
    hide();
    m_windows.frmClient().show();
}

void FrmSave::cancelClicked()
{
    hide();
    m_windows.frmClient().show();
}
