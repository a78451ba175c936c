#pragma once
// The photo-offer window "Personal Photo for Kestra System": explains the
// operator's paid photo service. Information only; made at its first
// showing, centred once, then hidden and shown again.

#include <QWidget>

struct OperatorSettings;
class ClientContext;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class FrmPhoto : public QWidget {
    Q_OBJECT
public:
    explicit FrmPhoto(ClientContext& ctx);

    // The 15-line offer, each line ended by CR LF.
    static QString offerText(const OperatorSettings& op);

    QPlainTextEdit* Text1;
    QPushButton* Command1;
    QLabel* Label2;
};
