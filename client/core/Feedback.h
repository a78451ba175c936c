#pragma once
// What the flows tell the user through the main window: the status line's
// text and colour (each colour has a meaning), the link status box, and the
// prompt sounds. The window implements it.

#include <QString>

class QColor;

class Feedback {
public:
    virtual void setStatus(const QString& text) = 0;
    virtual void setStatusColour(const QColor& colour) = 0;
    // The link status box: `brief` made to fit, or `text` (FrmClient).
    virtual void setLinkStatus(const QString& text, const QString& brief = QString()) = 0;
    // Plays the prompt named as the design spells it (c:\kestra\...) to
    // its end, letting events run meanwhile.
    virtual void playPrompt(const QString& spelledPath) = 0;

protected:
    ~Feedback() = default;
};
