#include "FirstPaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

class FirstExposeWatch : public QObject {
public:
    FirstExposeWatch(QWindow* window, std::function<void()> then)
        : QObject(window), m_window(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
            // The filter sees the event before the window paints for it, so
            // the work goes after this event's handling, once it is painted.
            m_window->removeEventFilter(this);
            QTimer::singleShot(0, m_window, std::move(m_then));
        }
        return false;
    }

private:
    QWindow* m_window;
    std::function<void()> m_then;
};

} // namespace

void afterFirstPaint(QWidget* window, std::function<void()> then)
{
    QWindow* handle = window->windowHandle();
    if (!handle) return;
    if (handle->isExposed()) {
        QTimer::singleShot(0, handle, std::move(then));
        return;
    }
    new FirstExposeWatch(handle, std::move(then));
}
