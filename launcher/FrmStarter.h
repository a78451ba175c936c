#pragma once
// The launcher's welcome window "Kestra System Setup", shown on a first run
// until the user presses "Welcome!".

#include <QWidget>

class QLabel;
class QPushButton;

class FrmStarter : public QWidget {
    Q_OBJECT
public:
    FrmStarter();

    QLabel* Picture1;
    QPushButton* Command1;
};
