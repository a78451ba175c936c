#pragma once
// "Connection Error": shown when the connect call fails at start-up; its
// only way on is Close, which ends the program.

#include <QWidget>

class ClientContext;
class QPushButton;

class FrmConerr : public QWidget {
    Q_OBJECT
public:
    explicit FrmConerr(ClientContext& ctx);
    QPushButton* Command1;

protected:
    void showEvent(QShowEvent* e) override;

private:
    ClientContext& m_ctx;
};
