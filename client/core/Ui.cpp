#include "Ui.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace ui {

void setTextColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    // Labels draw with WindowText and edit boxes with Text, so both are set; textColour() reads
    // back only the first.
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    w->setPalette(p);
}

QColor textColour(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

void setBackColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
}

void useDesignFont(QWidget* window)
{
    // Narrow sans faces first: their metrics are closest to the design's.
    QFont f;
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                   QStringLiteral("Arial"), QStringLiteral("Sans Serif")});
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(8.25);
    window->setFont(f);
}

namespace {
class EventHook : public QObject {
public:
    EventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> fn)
        : QObject(parent), m_fn(std::move(fn))
    {
    }
    bool eventFilter(QObject* o, QEvent* e) override { return m_fn(o, e); }

private:
    std::function<bool(QObject*, QEvent*)> m_fn;
};
} // namespace

void onMouse(QWidget* w, QEvent::Type type, std::function<void()> handler)
{
    auto delivering = std::make_shared<bool>(false);
    w->installEventFilter(new EventHook(w, [w, type, handler, delivering](QObject*, QEvent* e) {
        // Filters see events even for disabled widgets; a disabled control
        // does not react.
        if (e->type() != type || *delivering || !w->isEnabled()) return false;
        if (type != QEvent::MouseButtonPress) {
            handler();
            return false;
        }
        // The button takes its press first, the handler runs after. A
        // handler that lets events run (a preview) would otherwise see the
        // release go by before the button had its press, and the button,
        // pressed afterwards, stayed drawn down.
        const QPointer<QWidget> alive(w);
        const std::unique_ptr<QEvent> press(e->clone());
        *delivering = true;
        QCoreApplication::sendEvent(w, press.get());
        *delivering = false;
        e->setAccepted(press->isAccepted());
        if (alive) handler();
        return true;
    }));
}

void onEnterKey(QWidget* w, std::function<void()> handler)
{
    w->installEventFilter(new EventHook(w, [handler](QObject*, QEvent* e) {
        if (e->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        // Return is the main key, Enter the one on the keypad.
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        handler();
        return true;
    }));
}

void onUserInput(QWidget* window, std::function<void()> handler)
{
    // Installed on the application, since a filter on the window would not see events sent to its
    // child controls. A press that a control ignores is passed to its parent and comes through
    // here again, so the handler must stand repeated calls.
    qApp->installEventFilter(new EventHook(window, [window, handler](QObject* o, QEvent* e) {
        if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::KeyPress) return false;
        const auto* target = qobject_cast<QWidget*>(o);
        if (target && target->window() == window) handler();
        return false;
    }));
}

} // namespace ui
