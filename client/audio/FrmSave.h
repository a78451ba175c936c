#pragma once
// "Save Voice Message as a Wavefile": moves the last received message to a
// path the user types. Made at its first opening and then only hidden, so
// its state (typed text, red label, disabled Save, "Ok") lasts the run.

#include <QWidget>

class ClientContext;
class ClientWindows;
class QLabel;
class QLineEdit;
class QPushButton;

class FrmSave : public QWidget {
    Q_OBJECT
public:
    FrmSave(ClientContext& ctx, ClientWindows& windows);

    QLineEdit* txtSaveWav;
    QPushButton* cmdSaveWav;
    QPushButton* cmdCancel;
    QLabel* labSaveFormat;

    void open();

private:
    void saveClicked();
    void enterPressed();
    void cancelClicked();
    void dropLineBreaks();
    bool store(bool replace);
    void refuse(const QString& why);
    QString targetPath() const;

    ClientContext& m_ctx;
    ClientWindows& m_windows;
};
