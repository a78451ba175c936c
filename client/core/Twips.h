#pragma once
// Places and sizes are designed in twips: 15 twips per device-independent
// pixel (1440 per inch at 96 dpi). Qt scales pixels for high-dpi screens.

#include <QRect>
#include <QWidget>

inline constexpr int twips(int tw)
{
    return tw / 15;
}

inline void placeTwips(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

// Centres a window from its designed outer size: left := (screen width -
// width) / 2, top := (screen height - height) / 2.
void centreOnScreen(QWidget* window, int outerWidthTwips, int outerHeightTwips);
