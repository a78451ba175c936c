#include "RepaintLimit.h"

#include <QWidget>
#include <utility>

RepaintLimit::RepaintLimit(QWidget* widget) : QObject(widget), m_widget(widget)
{
    m_interval.setSingleShot(true);
    m_interval.setInterval(IntervalMs);
    connect(&m_interval, &QTimer::timeout, this, &RepaintLimit::intervalOver);
}

void RepaintLimit::beforeChange()
{
    if (!m_interval.isActive()) {
        // The first change after a quiet spell is painted at once.
        m_interval.start();
        return;
    }
    // A widget with its updates off drops the repaints its changes ask for.
    if (!std::exchange(m_held, true)) m_widget->setUpdatesEnabled(false);
}

void RepaintLimit::intervalOver()
{
    if (!std::exchange(m_held, false)) return;
    // Turning updates back on repaints the whole widget, with what it holds now.
    m_widget->setUpdatesEnabled(true);
    // Changes keep coming: the next paint is an interval away.
    m_interval.start();
}
