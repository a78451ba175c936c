#include "FrmStarter.h"

#include "core/Twips.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

FrmStarter::FrmStarter()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmStarter"));
    setWindowTitle(QStringLiteral("Kestra System Setup"));
    setWindowIcon(QIcon(QStringLiteral(":/kestra/kestra-64.png")));
    setFixedSize(twips(3150), twips(2310));

    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    placeTwips(Picture1, 0, 0, 3135, 2295);
    Picture1->setPixmap(QPixmap(QStringLiteral(":/kestra/welcome.png")));
    Picture1->setAlignment(Qt::AlignCenter);

    Command1 = new QPushButton(QStringLiteral("Welcome!"), Picture1);
    Command1->setObjectName(QStringLiteral("Command1"));
    placeTwips(Command1, 840, 1920, 1335, 255);

    centreOnScreen(this, 3270, 2670);
}
