/*
 * Builds a fixed-size setup window from positions in twips and reports the user's confirmation
 * through one signal. It neither fills nor checks the fields: the window's owner does that,
 * listens to accepted() and answers a bad entry through setProblem(). The mode decides only the
 * bottom row of buttons.
 */
#include "FrmStarter.h"

#include "core/PngPicture.h"
#include "core/Twips.h"
#include "core/Ui.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
// The client area: the welcome picture on top, the server setting below it.
constexpr int WidthTw = 3150;
// At 15 twips to the pixel (96 dpi) the area is 210 by 300 pixels.
constexpr int HeightTw = 4500;
} // namespace

FrmStarter::FrmStarter(Mode mode)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmStarter"));
    setWindowTitle(QStringLiteral("Kestra System Setup"));
    setWindowIcon(pngIcon(QStringLiteral(":/kestra/kestra-64.png")));
    ui::useDesignFont(this);
    setFixedSize(twips(WidthTw), twips(HeightTw));

    Picture1 = placed(new QLabel(this), "Picture1", 0, 0, WidthTw, 2295);
    Picture1->setPixmap(pngPicture(QStringLiteral(":/kestra/welcome.png")));
    Picture1->setAlignment(Qt::AlignCenter);

    labServer = placed(new QLabel(QStringLiteral("Voice-mail server (host or address):"), this),
                       "labServer", 120, 2355, 2910, 225);
    txtServer = placed(new QLineEdit(this), "txtServer", 120, 2595, 2910, 300);
    labServer->setBuddy(txtServer);

    labPort = placed(new QLabel(QStringLiteral("Port:"), this), "labPort", 120, 3015, 555, 225);
    txtPort = placed(new QLineEdit(this), "txtPort", 720, 2985, 900, 300);
    labPort->setBuddy(txtPort);

    chkPrivate = placed(new QCheckBox(QStringLiteral("Private link (TLS)"), this), "chkPrivate",
                        120, 3360, 2910, 255);

    // Empty until setProblem() fills it. It lies between the check box, which ends at 3615, and
    // the buttons at 4110, with 390 twips of height for wrapped text.
    labProblem = placed(new QLabel(this), "labProblem", 120, 3660, 2910, 390);
    labProblem->setWordWrap(true);
    ui::setTextColour(labProblem, ui::Red);

    if (mode == Mode::FirstRun) {
        Command1 = placed(new QPushButton(QStringLiteral("Welcome!"), this), "Command1", 840, 4110,
                          1335, 300);
        // Set explicitly, since the member has no initializer and would otherwise hold an
        // indeterminate pointer.
        cmdCancel = nullptr;
    } else {
        // Two buttons 1215 wide with a gap of 120 span 300 to 2850, which leaves a margin of 300
        // on either side.
        Command1 =
            placed(new QPushButton(QStringLiteral("Save"), this), "Command1", 300, 4110, 1215, 300);
        cmdCancel = placed(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel", 1635, 4110,
                           1215, 300);
    }
    // Cancel is not connected here; Launcher::setupServer does that.
    connect(Command1, &QPushButton::clicked, this, &FrmStarter::accepted);
    connect(txtServer, &QLineEdit::returnPressed, this, &FrmStarter::accepted);
    connect(txtPort, &QLineEdit::returnPressed, this, &FrmStarter::accepted);

    // The outer size adds the frame and caption of the designed window.
    centreOnScreen(this, WidthTw + 120, HeightTw + 360);
}

void FrmStarter::setProblem(const QString& text)
{
    labProblem->setText(text);
}
