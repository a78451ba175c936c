#include "StartUp.h"

#include "audio/SoundStackLoader.h"
#include "core/ClientContext.h"
#include "core/ClientControls.h"
#include "core/ClientState.h"
#include "core/ClientWindows.h"
#include "core/Feedback.h"
#include "core/FirstPaint.h"
#include "core/ServerLink.h"
#include "core/SettingsFile.h"
#include "core/Twips.h"
#include "core/Ui.h"
#include "wire/Wire.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

void StartUp::run()
{
    // One instance per program folder is ensured before the window is made
    // (ClientApp), so a second start ends before anything shows.
    st.intSock = 0;
    window.show();
    centreOnScreen(&window, 6036, 7000);
    // The sound stack is not needed for the first paint; a prompt asked for
    // before this preload is done waits for the load and plays whole.
    afterFirstPaint(&window, &sound::preload);
    if (ctx.blnBackFromPager) {
        ctx.blnBackFromPager = false;
        windows.unloadPager();
    }
    st.intServerPort = ctx.server.port;
    st.strOutFile = ctx.folder.file(ProgramFolder::RecordingFile);
    w.Timer1->start(1000);
    w.Timer2->start(500);

    const QString settings = ctx.folder.file(ProgramFolder::SettingsFile);
    if (!QFileInfo::exists(settings)) return;
    const std::optional<QString> address = settingsfile::readAddress(settings);
    if (!address || address->isEmpty()) {
        // A settings file without a usable address is treated as a first
        // run: the box stays open and the prompt asks for the address, rather
        // than logging in with nothing and locking the box.
        return;
    }
    w.txtYourEmail->setEnabled(false);
    ctx.strYourEmail = *address;
    w.txtYourEmail->setText(ctx.strYourEmail);
    if (st.intLoggedIn == 1) return;
    serverLink.connectAttempt(ServerLink::Attempt::StartUp);
}

void StartUp::saveAddress()
{
    // An address is always asked for; saving an empty box would store
    // nothing usable and lock the box, so it only beeps.
    if (w.txtYourEmail->text().trimmed().isEmpty()) {
        QApplication::beep();
        return;
    }
    w.txtYourEmail->setText(w.txtYourEmail->text().toLower());
    // The wire carries Latin-1 only: such an address would log in as "?" in
    // place of the character, the mailbox of every address that differs
    // there alone, and read that mailbox's messages.
    if (!wire::carries(w.txtYourEmail->text())) {
        QApplication::beep();
        m_refusedAddress = w.txtYourEmail->text();
        addressPrompt();
        return;
    }
    const QString settings = ctx.folder.file(ProgramFolder::SettingsFile);
    if (!settingsfile::writeAddress(settings, w.txtYourEmail->text())) {
        // Nothing stored: say so and keep the prompt going.
        QApplication::beep();
        feedback.setLinkStatus(QStringLiteral("Cannot write ") + settings,
                               QStringLiteral("Cannot write ") + ProgramFolder::SettingsFile);
        return;
    }
    ctx.strYourEmail = settingsfile::readAddress(settings).value_or(QString());
    // The hidden attribute has no meaning here; the file keeps its name.
    w.txtYourEmail->setEnabled(false);
    saveButtonRelease();
    feedback.playPrompt(QStringLiteral("c:\\kestra\\Wm1time.reg"));
    ui::setBackColour(w.txtRecipient, window.palette().color(QPalette::Base));
    w.cmdAddresses->setEnabled(true);
    serverLink.connectAttempt(ServerLink::Attempt::SaveAddress);
}

void StartUp::saveButtonRelease()
{
    w.cmdSaveEmail->hide();
    feedback.setStatusColour(ui::Black);
    feedback.setStatus(QString());
}

bool StartUp::addressPrompt()
{
    if (!ctx.strYourEmail.isEmpty()) return true;
    feedback.setStatusColour(ui::White);
    const bool refused = !m_refusedAddress.isEmpty() && w.txtYourEmail->text() == m_refusedAddress;
    feedback.setStatus(refused ? QStringLiteral("Address Not Saved: Western European Letters Only")
                               : QStringLiteral("Please Enter Your Complete Email Address"));
    w.txtYourEmail->setFocus();
    ui::setBackColour(w.txtRecipient, window.palette().color(QPalette::Button));
    w.cmdAddresses->setEnabled(false);
    w.cmdSaveEmail->setVisible(!w.txtYourEmail->text().isEmpty());
    return false;
}
