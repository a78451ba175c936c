/*
 * Builds the setup window at a fixed size and reports when the user is done. It neither checks nor
 * saves the entries: accepted() goes out, the receiver reads the public fields and answers a bad
 * entry through setProblem(). The mode changes only the bottom row of buttons.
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
// The button row ends at 4110 + 300 = 4410, which leaves 90 twips below it.
constexpr int HeightTw = 4500;

// Returns the widget with its own type, so it can be made, named and assigned in one expression.
template <typename W> W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
} // namespace

// CustomizeWindowHint drops the default title-bar controls and only the title is asked for again,
// so no close button is requested; the window is left through its own buttons.
FrmStarter::FrmStarter(Mode mode)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmStarter"));
    setWindowTitle(QStringLiteral("Kestra System Setup"));
    setWindowIcon(pngIcon(QStringLiteral(":/kestra/kestra-64.png")));
    ui::useDesignFont(this);
    setFixedSize(twips(WidthTw), twips(HeightTw));

    Picture1 = named(new QLabel(this), "Picture1");
    placeTwips(Picture1, 0, 0, WidthTw, 2295);
    Picture1->setPixmap(pngPicture(QStringLiteral(":/kestra/welcome.png")));
    Picture1->setAlignment(Qt::AlignCenter);

    labServer = named(new QLabel(QStringLiteral("Voice-mail server (host or address):"), this),
                      "labServer");
    placeTwips(labServer, 120, 2355, 2910, 225);
    txtServer = named(new QLineEdit(this), "txtServer");
    placeTwips(txtServer, 120, 2595, 2910, 300);
    labServer->setBuddy(txtServer);

    labPort = named(new QLabel(QStringLiteral("Port:"), this), "labPort");
    placeTwips(labPort, 120, 3015, 555, 225);
    txtPort = named(new QLineEdit(this), "txtPort");
    placeTwips(txtPort, 720, 2985, 900, 300);
    labPort->setBuddy(txtPort);

    chkPrivate = named(new QCheckBox(QStringLiteral("Private link (TLS)"), this), "chkPrivate");
    placeTwips(chkPrivate, 120, 3360, 2910, 255);

    labProblem = named(new QLabel(this), "labProblem");
    placeTwips(labProblem, 120, 3660, 2910, 390);
    labProblem->setWordWrap(true);
    // The message can contain a file path, which must be shown as it is and not read as markup.
    labProblem->setTextFormat(Qt::PlainText);
    ui::setTextColour(labProblem, ui::Red);

    if (mode == Mode::FirstRun) {
        Command1 = named(new QPushButton(QStringLiteral("Welcome!"), this), "Command1");
        placeTwips(Command1, 840, 4110, 1335, 300);
        cmdCancel = nullptr;
    } else {
        Command1 = named(new QPushButton(QStringLiteral("Save"), this), "Command1");
        placeTwips(Command1, 300, 4110, 1215, 300);
        // Its click is not connected here; Launcher::setupServer() does that once the window
        // exists. The row is symmetric: 300 before Save, 120 between the buttons, and 3150 - (1635
        // + 1215) = 300 after Cancel.
        cmdCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
        placeTwips(cmdCancel, 1635, 4110, 1215, 300);
    }
    connect(Command1, &QPushButton::clicked, this, &FrmStarter::accepted);
    // Signal to signal, so Enter in a box takes the same path as the button.
    connect(txtServer, &QLineEdit::returnPressed, this, &FrmStarter::accepted);
    connect(txtPort, &QLineEdit::returnPressed, this, &FrmStarter::accepted);

    // The outer size adds the frame and caption of the designed window.
    centreOnScreen(this, WidthTw + 120, HeightTw + 360);
}

void FrmStarter::setProblem(const QString& text)
{
    labProblem->setText(text);
}
