#pragma once
// What the flows tell the user through the main window: the status line's
// text and colour (each colour has a meaning), and the prompt sounds. The
// window implements it.

class QColor;
class QString;

class Feedback {
public:
    virtual void setStatus(const QString& text) = 0;
    virtual void setStatusColour(const QColor& colour) = 0;
    // Plays the prompt named as the design spells it (c:\kestra\...) to
    // its end, letting events run meanwhile.
    virtual void playPrompt(const QString& spelledPath) = 0;

protected:
    ~Feedback() = default;
};
