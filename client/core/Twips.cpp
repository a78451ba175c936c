/*
 * Centres a window on its own screen, or the primary one, using the designed size in twips, not
 * the window's actual size.
 */
#include "Twips.h"

#include <QGuiApplication>
#include <QScreen>

void centreOnScreen(QWidget* window, int outerWidthTwips, int outerHeightTwips)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect s = screen->geometry();
    // The screen's origin is added because a second screen need not start at 0,0. For 6036 twips,
    // 402 pixels, on a 1920 wide screen the offset is 759.
    window->move(s.x() + (s.width() - twips(outerWidthTwips)) / 2,
                 s.y() + (s.height() - twips(outerHeightTwips)) / 2);
}
