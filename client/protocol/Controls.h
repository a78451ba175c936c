#pragma once
// Each operation locks a set of controls at its start and gives a set back at
// its end; these name the sets in one line.

#include <QWidget>
#include <initializer_list>

namespace controls {

inline void setEnabled(std::initializer_list<QWidget*> widgets, bool enabled)
{
    for (QWidget* w : widgets)
        w->setEnabled(enabled);
}
inline void enable(std::initializer_list<QWidget*> widgets)
{
    setEnabled(widgets, true);
}
inline void disable(std::initializer_list<QWidget*> widgets)
{
    setEnabled(widgets, false);
}

} // namespace controls
