// Every window's captions and fixed texts fit their controls at the design
// font: each label, button, check box and frame caption is measured with
// the font it is drawn in and compared with the room its control gives it.

#include "ClientFixture.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "FrmStarter.h"
#include "addressbook/FrmAddresses.h"
#include "audio/FrmSave.h"
#include "core/FrmClient.h"
#include "core/FrmConerr.h"
#include "core/ServerLink.h"
#include "core/ServerSettings.h"
#include "core/SocketErrors.h"
#include "core/StartUp.h"
#include "pager/FrmPager.h"
#include "side/FrmPhoto.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTest>

namespace {

// Doubled ampersands are parked as \x01 first, so that removing the single ones cannot take them.
// "Save && E&xit" becomes "Save \x01 Exit" and then "Save & Exit".
QString plain(QString text)
{
    // A single & marks a shortcut and is not drawn.
    return text.replace(QLatin1String("&&"), QLatin1String("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

QString describe(const QWidget* w, const QString& text, int needed, int room)
{
    return QStringLiteral("%1/%2 \"%3\": needs %4 px, has %5")
        .arg(w->window()->objectName(), w->objectName(), text)
        .arg(needed)
        .arg(room);
}

// The controls of `window` whose text does not fit, one line each.
QStringList cutTexts(QWidget* window)
{
    // The searches below go through all nested children and do not ask whether a control is
    // visible, so hidden captions are measured too.
    QStringList cut;
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (l->text().isEmpty() || !l->pixmap().isNull()) continue;
        const QFontMetrics fm(l->font());
        // The margin lies on both sides, the indent on one. A negative indent means that none was
        // set and counts as 0; margin 2 with indent 4 takes 2 * 2 + 4 = 8 px off the width.
        const int inset = l->margin() * 2 + qMax(l->indent(), 0);
        const QRect room = l->contentsRect().adjusted(0, 0, -inset, -l->margin() * 2);
        // Rich text is replaced by an empty string, because its tags would be counted as if they
        // were drawn.
        const QString text = l->textFormat() == Qt::RichText ? QString() : l->text();
        if (l->wordWrap()) {
            // The text is wrapped at the label's real width; 10000 px is only a height tall enough
            // not to limit the result.
            const QRect needed =
                fm.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, text);
            // A single word wider than the room cannot be wrapped, so the width is checked as
            // well. The report gives the heights in either case.
            if (needed.width() > room.width() || needed.height() > room.height())
                cut << describe(l, text, needed.height(), room.height());
        } else {
            // Without wrapping only explicit newlines break the text, so its widest line decides;
            // the height is not compared.
            int widest = 0;
            for (const QString& line : text.split(QLatin1Char('\n')))
                widest = qMax(widest, fm.horizontalAdvance(line));
            if (widest > room.width()) cut << describe(l, text, widest, room.width());
        }
    }
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (b->text().isEmpty()) continue;
        const QString text = plain(b->text());
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = text;
        const bool check = qobject_cast<QCheckBox*>(b) != nullptr;
        // The style knows how much a frame or a check box's indicator takes away, so it is asked
        // for the room left. Buttons other than check boxes are measured as push buttons.
        const QRect room = b->style()->subElementRect(
            check ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &opt, b);
        const int needed = QFontMetrics(b->font()).horizontalAdvance(text);
        if (needed > room.width()) cut << describe(b, text, needed, room.width());
    }
    for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
        if (g->title().isEmpty()) continue;
        // QGroupBox keeps initStyleOption() protected, so what the style needs to place the title
        // is filled in by hand.
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = plain(g->title());
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        opt.textAlignment = g->alignment();
        const QRect label =
            g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        // right() is the last pixel inside the rectangle: in a frame 100 px wide, 99 still fits
        // and 100 is reported as needing 101.
        if (label.left() < 0 || label.right() >= g->width())
            cut << describe(g, opt.text, label.right() + 1, g->width());
    }
    return cut;
}

// The width a line edit gives its text.
int textRoom(QLineEdit* box)
{
    QStyleOptionFrame frame;
    frame.initFrom(box);
    frame.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box);
    const QMargins m = box->textMargins();
    return box->style()->subElementRect(QStyle::SE_LineEditContents, &frame, box).width() -
           m.left() - m.right() - 2 * 2;
}

// What the link status box shows after `set`, checked: it fits; a text with
// key words of its own (`brief`) shows them whole; any other text keeps its
// front. The whole sentence, where the box shows less, is its tool tip and
// the status line's text.
QString checkLinkStatus(FrmClient& w, const QString& full, const QString& brief)
{
    QLineEdit* box = w.txtLinkstatus;
    const QString shown = box->text();
    const int needed = QFontMetrics(box->font()).horizontalAdvance(shown);
    if (needed > textRoom(box)) return describe(box, shown, needed, textRoom(box));
    if (!brief.isEmpty() && shown != brief)
        return QStringLiteral("\"%1\" shows \"%2\", not its key words \"%3\"")
            .arg(full, shown, brief);
    const QString front = shown.endsWith(QChar(0x2026)) ? shown.chopped(1) : shown;
    if (brief.isEmpty() && !full.startsWith(front))
        return QStringLiteral("\"%1\" is cut at its front: \"%2\"").arg(full, shown);
    if (shown != full && (box->toolTip() != full || w.Status->text() != full))
        return QStringLiteral("\"%1\" cannot be read whole: tip \"%2\", status line \"%3\"")
            .arg(full, box->toolTip(), w.Status->text());
    return QString();
}

// Searches at any depth by object name and type; callers use the result at once, so both must
// match a real control.
template <typename W> W* child(QWidget* window, const char* name)
{
    return window->findChild<W*>(QString::fromLatin1(name));
}

} // namespace

class TestTextFit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyWindowsTextFits()
    {
        ClientFixture c(closedLoopbackPort(), QStringLiteral("bob@example.org"));
        c.ctx().server.pagerPort = 0;
        FrmStarter firstRun(FrmStarter::Mode::FirstRun);
        FrmStarter serverOnly(FrmStarter::Mode::ServerOnly);
        c.windows().showPager();
        FrmPager* pager = c.windows().frmPager();
        QVERIFY(pager);
        const QList<QWidget*> windows{&c.w(),
                                      &c.windows().frmConerr(),
                                      pager,
                                      &c.windows().frmAddresses(),
                                      &c.windows().frmSave(),
                                      &c.windows().frmPhoto(),
                                      &firstRun,
                                      &serverOnly};

        // Captions the windows show later, at their longest.
        FrmClient& w = c.w();
        const QDateTime longDate(QDate(2026, 12, 28), QTime(23, 59, 59));
        child<QLabel>(&w, "labTime")->setText(QLocale().toString(longDate, QLocale::ShortFormat));
        child<QLabel>(&w, "labIPaddr")->setText(QStringLiteral("255.255.255.255"));
        QStringList cut;
        cut << cutTexts(&w);
        child<QLabel>(&w, "labTime")->setText(QStringLiteral("Time Remaining:15 Seconds"));
        child<QPushButton>(&w, "cmdRecord")->setText(QStringLiteral("Stop Recording"));
        child<QGroupBox>(pager, "Frame3")->setTitle(QStringLiteral("Incoming Messages [999]"));

        // Shown, so that windows with layouts have given out their room.
        for (QWidget* window : windows) {
            window->show();
            cut << cutTexts(window);
        }
        cut.removeDuplicates();
        QVERIFY2(cut.isEmpty(), qPrintable(QLatin1Char('\n') + cut.join(QLatin1Char('\n'))));
    }

    // Every text the program puts into the narrow link status box, set the
    // way the program sets it.
    void everyLinkStatusTextFits()
    {
        ClientFixture c(closedLoopbackPort(), QString(), false);
        FrmClient& w = c.w();
        w.show();
        QStringList cut;
        const auto check = [&](const QString& full, const QString& brief = QString()) {
            if (const QString why = checkLinkStatus(w, full, brief); !why.isEmpty()) cut << why;
        };

        // Socket failures, every number the socket layer gives and one it
        // does not know; a key error's text comes after its sentence.
        const QList<int> numbers{10013, 10048, 10049, 10050, 10051, 10053, 10054,
                                 10055, 10060, 10061, 10065, 11001, 40018, 40020,
                                 41001, 41002, 41003, 41004, 12345};
        for (const int n : numbers) {
            SocketFailure f = socketerrors::make(n);
            if (n == socketerrors::NoKey) f.description += QStringLiteral(": Permission denied");
            w.link().onError(0, n, f.description);
            if (n == socketerrors::TimedOut || n == socketerrors::Refused) {
                check(w.txtLinkstatus->text());
                continue;
            }
            check(socketerrors::isPrivateLinkFailure(n)
                      ? f.description
                      : QStringLiteral("Error:") + QString::number(n) + f.description,
                  socketerrors::brief(n));
            // The private link sentences are read whole in the status line.
            const int needed = QFontMetrics(w.Status->font()).horizontalAdvance(f.description);
            if (socketerrors::isPrivateLinkFailure(n) && needed > w.Status->contentsRect().width())
                cut << describe(w.Status, f.description, needed, w.Status->contentsRect().width());
        }

        // Every value of server.ini that stops the connect, at length.
        const QString longValue(60, QLatin1Char('x'));
        const QStringList lines{QStringLiteral("address=") + longValue + QStringLiteral(" y"),
                                QStringLiteral("port=") + longValue, QStringLiteral("pagerPort=0"),
                                QStringLiteral("bindAddress=") + longValue,
                                QStringLiteral("tls=") + longValue};
        const QString ini = c.folder().file(ProgramFolder::ServerSettingsFile);
        for (const QString& line : lines) {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(line.toLatin1() + '\n');
            f.close();
            c.ctx().server = ServerSettings::load(ini);
            QVERIFY2(!c.ctx().server.problem.isEmpty(), qPrintable(line));
            w.link().connectAttempt(ServerLink::Attempt::Reconnect);
            check(c.ctx().server.problem, c.ctx().server.problemBrief);
        }
        c.ctx().server = ServerSettings();
        c.ctx().server.problem = QStringLiteral("server.ini cannot be read");
        w.link().connectAttempt(ServerLink::Attempt::Reconnect);
        check(c.ctx().server.problem);
        c.ctx().server = ServerSettings();

        // The link's own states.
        w.link().connectAttempt(ServerLink::Attempt::Reconnect);
        check(w.txtLinkstatus->text());
        w.link().onConnect(0);
        check(w.txtLinkstatus->text());
        w.link().onClose(0);
        check(QStringLiteral("Server Offline"));
        w.link().disconnect();
        check(QStringLiteral("Disconnected"));

        // The address that cannot be stored, in a folder of some depth.
        QVERIFY(QDir().mkpath(c.folder().file(ProgramFolder::SettingsFile)));
        w.txtYourEmail->setText(QStringLiteral("bob@example.org"));
        w.startUp().saveAddress();
        check(QStringLiteral("Cannot write ") + c.folder().file(ProgramFolder::SettingsFile),
              QStringLiteral("Cannot write kestra.ini"));

        QVERIFY2(cut.isEmpty(), qPrintable(QLatin1Char('\n') + cut.join(QLatin1Char('\n'))));
    }
};

KESTRA_CLIENT_TEST_MAIN(TestTextFit)
#include "test_text_fit.moc"
