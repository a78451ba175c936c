#pragma once
// Holds back the repaints of a widget whose content changes faster than a
// screen can show it: the first change paints as usual, later ones within
// the interval only change the content, and the widget is painted once, with
// its latest content, when the interval is over. The content itself (a
// label's text, say) is always current; only the pixels wait.
//
// The status line of a send changes its text a hundred times in a few
// milliseconds, and each change painted in the event run after its block
// cost more than the block itself.

#include <QObject>
#include <QTimer>

class QWidget;

class RepaintLimit : public QObject {
public:
    // About one frame of a 60 Hz screen.
    static constexpr int IntervalMs = 16;

    // A child of `widget`, so it never outlives it.
    explicit RepaintLimit(QWidget* widget);

    // Call just before each change of the widget's content.
    void beforeChange();

private:
    void intervalOver();

    QWidget* const m_widget;
    QTimer m_interval;
    bool m_held = false;
};
