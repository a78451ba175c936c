#pragma once
// Places and sizes are designed in twips: 15 twips per device-independent
// pixel (1440 per inch at 96 dpi). Qt scales pixels for high-dpi screens.

#include <QLabel>
#include <QRect>
#include <QWidget>
#include <type_traits>

inline constexpr int twips(int tw)
{
    return tw / 15;
}

inline void placeTwips(QWidget* w, int left, int top, int width, int height)
{
    w->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

// Gives a control its designed name and place. A label shows its text
// exactly as given, never as markup: text from peers, the server and
// server.ini reaches the windows' labels.
template <typename W>
W* placed(W* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    if constexpr (std::is_base_of_v<QLabel, W>) widget->setTextFormat(Qt::PlainText);
    placeTwips(widget, left, top, width, height);
    return widget;
}

// Centres a window from its designed outer size: left := (screen width -
// width) / 2, top := (screen height - height) / 2.
void centreOnScreen(QWidget* window, int outerWidthTwips, int outerHeightTwips);
