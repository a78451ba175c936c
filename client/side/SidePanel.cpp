#include "SidePanel.h"

#include "core/ClientWindows.h"
#include "core/FrmClient.h"
#include "core/PngPicture.h"
#include "side/FrmPhoto.h"

#include <QEvent>
#include <QLabel>

SidePanel::SidePanel(FrmClient& form) : QObject(&form), m_form(form), m_picture(form.Picture1)
{
    m_form.Picture1->setPixmap(pngPicture(QStringLiteral(":/kestra/portrait.png")));
    m_form.picAdWindows->setPixmap(pngPicture(QStringLiteral(":/kestra/banner.png")));
    m_form.picAdWindows->setAlignment(Qt::AlignCenter);

    // Plain movement (no button held) reaches only widgets that track the
    // mouse; the captions do not react, even to a drag across them.
    m_form.Picture1->setMouseTracking(true);
    for (QLabel* caption : {m_form.Label1, m_form.Label2})
        caption->setAttribute(Qt::WA_NoMousePropagation);
    m_form.Picture1->installEventFilter(this);
}

bool SidePanel::eventFilter(QObject* watched, QEvent* event)
{
    // Compared with the picture kept at construction: events also come while
    // the window is being destroyed, when its members must not be read.
    if (watched == m_picture && event->type() == QEvent::MouseMove) showPhoto();
    return false;
}

void SidePanel::showPhoto()
{
    FrmPhoto& photo = m_form.windows.frmPhoto();
    photo.show();
    photo.raise();
    photo.activateWindow();
}
