#pragma once
// Small widget helpers shared by the windows.

#include <QColor>
#include <QEvent>
#include <QObject>
#include <functional>

class QWidget;

namespace ui {

inline const QColor Black(0, 0, 0);
inline const QColor Red(255, 0, 0);
inline const QColor Green(0, 255, 0);
inline const QColor Yellow(255, 255, 0);
inline const QColor White(255, 255, 255);

void setTextColour(QWidget* w, const QColor& colour);
QColor textColour(const QWidget* w);
void setBackColour(QWidget* w, const QColor& colour);

// The windows were designed for an 8-point sans font; larger desktop
// defaults would not fit the designed places.
void useDesignFont(QWidget* window);

// Runs `handler` on a press (or release) of any mouse button over an enabled
// widget. Keyboard activation does not count.
void onMouse(QWidget* w, QEvent::Type type, std::function<void()> handler);
inline void onMousePress(QWidget* w, std::function<void()> handler)
{
    onMouse(w, QEvent::MouseButtonPress, std::move(handler));
}

// Runs `handler` when Enter (character code 13) is typed in the widget; the
// key is then swallowed.
void onEnterKey(QWidget* w, std::function<void()> handler);

// Runs `handler` before any mouse press or key press reaches `window` or one
// of its controls: the user acting on the window, however.
void onUserInput(QWidget* window, std::function<void()> handler);

} // namespace ui
