/*
 * Shows a fixed two-line notice with one Close button, which calls endProgram on the shared
 * context.
 */
#include "FrmConerr.h"

#include "core/ClientContext.h"
#include "core/Twips.h"
#include "core/Ui.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FrmConerr::FrmConerr(ClientContext& ctx) : QWidget(nullptr), m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmConerr"));
    setWindowTitle(QStringLiteral("Connection Error"));
    ui::useDesignFont(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("You must make your Dialup Connection to the"), this));
    layout->addWidget(
        new QLabel(QStringLiteral("internet before running the Voicemail program."), this));
    Command1 = new QPushButton(QStringLiteral("Close"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    layout->addWidget(Command1, 0, Qt::AlignHCenter);
    resize(twips(3750), twips(1400));
    connect(Command1, &QPushButton::clicked, this, [this] { m_ctx.endProgram(); });
}

// Runs at each showing, so the window comes up centred and neither minimised nor maximised even if
// it was left so. The 3750 by 1400 used for centring must match the constructor's resize.
void FrmConerr::showEvent(QShowEvent* e)
{
    centreOnScreen(this, 3750, 1400);
    setWindowState(Qt::WindowNoState);
    QWidget::showEvent(e);
}
