#include "FrmPhoto.h"

#include "core/ClientContext.h"
#include "core/OperatorSettings.h"
#include "core/Twips.h"
#include "core/Ui.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
void makeBold(QWidget* w)
{
    QFont f = w->font();
    f.setBold(true);
    f.setPointSizeF(8.25);
    w->setFont(f);
}

// The desktop's sans font runs wider than the one the box was laid out for;
// shrink it just enough that every line shows, since the box cannot scroll.
void fitFont(QPlainTextEdit* box, const QStringList& lines)
{
    const int margins = 2 * (box->frameWidth() + int(box->document()->documentMargin()) + 1);
    const QSize room = box->size() - QSize(margins, margins);
    QFont f = box->font();
    for (; f.pointSizeF() > 5.0; f.setPointSizeF(f.pointSizeF() - 0.25)) {
        const QFontMetrics m(f);
        int widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, m.horizontalAdvance(line));
        if (widest <= room.width() && m.lineSpacing() * int(lines.size()) <= room.height()) break;
    }
    box->setFont(f);
}
} // namespace

FrmPhoto::FrmPhoto(ClientContext& ctx)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmPhoto"));
    setWindowTitle(QStringLiteral("Personal Photo for Kestra System"));
    ui::useDesignFont(this);
    setFixedSize(twips(6255), twips(3915));

    Text1 = placed(new QPlainTextEdit(this), "Text1", 90, 90, 6060, 3030);
    makeBold(Text1);
    Text1->document()->setDocumentMargin(2);
    Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The widget separates lines by '\n'; a last line end would add an empty line.
    const QStringList lines =
        offerText(ctx.operatorSettings).chopped(2).split(QStringLiteral("\r\n"));
    Text1->setPlainText(lines.join(QLatin1Char('\n')));
    fitFont(Text1, lines);
    // Display only: a disabled box cannot scroll, hence the fitting above. Its
    // text keeps the usual colour so the offer stays readable.
    Text1->setEnabled(false);
    QPalette p = Text1->palette();
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    Text1->setPalette(p);

    Command1 =
        placed(new QPushButton(QStringLiteral("OK"), this), "Command1", 2565, 3210, 1185, 300);
    connect(Command1, &QPushButton::clicked, this, &QWidget::hide);

    Label2 =
        placed(new QLabel(QStringLiteral("Personalize your voice messages with your photo!"), this),
               "Label2", 240, 3600, 5775, 255);
    Label2->setAlignment(Qt::AlignCenter);
    makeBold(Label2);
    ui::setTextColour(Label2, QColor(64, 0, 64));

    // Loaded at its first showing, and centred only then.
    centreOnScreen(this, 6375, 4275);
}

QString FrmPhoto::offerText(const OperatorSettings& op)
{
    const QString crlf = QStringLiteral("\r\n");
    QStringList lines{
        QStringLiteral("Now you can attach your photo to all your outgoing voice messages!"),
        QStringLiteral("When a voice message is sent with the photo attached, the recipient "),
        QStringLiteral("will see your photo when they retrieve your message."),
        QString(),
        QStringLiteral("Just mail us a photo of yourself along with the one-time fee of %1,")
            .arg(op.fee),
        QStringLiteral("payable to %1, at this address:").arg(op.name),
        QString()};
    lines += op.postalAddress;
    lines += {QString(), QStringLiteral("Your photo will be put on your mailbox on the same day"),
              QStringLiteral("that it arrives. If you would like your photo returned,"),
              QStringLiteral("please include a self-addressed stamped envelope."),
              QStringLiteral("Questions? Visit %1").arg(op.webAddress)};
    return lines.join(crlf) + crlf;
}
