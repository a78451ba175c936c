#pragma once
// The launcher's window "Kestra System Setup": the welcome picture and the
// voice-mail server to use (host or address, port, private link). On a
// first run its button is "Welcome!"; opened again for the server setting
// alone, it offers Save and Cancel.

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class FrmStarter : public QWidget {
    Q_OBJECT
public:
    enum class Mode { FirstRun, ServerOnly };
    explicit FrmStarter(Mode mode);

    // Shows what to correct (red), or nothing.
    void setProblem(const QString& text);

    QLabel* Picture1;
    QLabel* labServer;
    QLineEdit* txtServer;
    QLabel* labPort;
    QLineEdit* txtPort;
    QCheckBox* chkPrivate;
    QLabel* labProblem;
    QPushButton* Command1;  // "Welcome!" or "Save"
    QPushButton* cmdCancel; // ServerOnly mode only; null on a first run

signals:
    // Enter in either box, or the button.
    void accepted();
};
