#pragma once
// The main window's decorations: the sample portrait in `Picture1`, whose
// captions ask the user to move the mouse there (which opens the
// photo-offer window), and the operator's banner in `picAdWindows`.

#include <QObject>

class FrmClient;

class SidePanel : public QObject {
    Q_OBJECT
public:
    explicit SidePanel(FrmClient& form);

    // Shows the photo-offer window, or brings it to the front when shown.
    void showPhoto();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FrmClient& m_form;
    QObject* m_picture;
};
