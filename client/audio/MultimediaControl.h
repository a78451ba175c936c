#pragma once
#include <QObject>
#include <QString>
class MultimediaControl : public QObject {
    Q_OBJECT
public:
    static constexpr int ModeNotOpen = 524, ModeStopped = 525, ModePlaying = 526,
                         ModeRecording = 527, ModeOpen = 530;
    explicit MultimediaControl(QObject* parent = nullptr) : QObject(parent) {}
    void setNotify(bool) {}
    void setWait(bool) {}
    void setShareable(bool) {}
    void setDeviceType(const QString&) {}
    void setFileName(const QString&) {}
    void setCommand(const QString&) {}
    int mode() const { return ModeNotOpen; }
Q_SIGNALS:
    void modeChanged(int);
};
