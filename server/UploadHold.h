#pragma once
// What an upload holds of the server's shared limits: its place among the
// uploads of its peer address and its bytes against the upload memory
// budget. The link takes it when the upload begins and hands it, with the
// body, to the store call that commits the message, so that both stay
// counted for as long as the body is in memory, however soon the link goes.
// Given back on the budget's thread, whichever thread lets go of it last.

#include "UploadBudget.h"

#include <QString>
#include <memory>

class UploadHold {
public:
    // Nothing when the address has all the uploads it may have at once.
    static std::shared_ptr<UploadHold> take(UploadBudget& budget, const QString& peer);
    UploadHold(UploadBudget& budget, QString peer);
    ~UploadHold();
    UploadHold(const UploadHold&) = delete;
    UploadHold& operator=(const UploadHold&) = delete;

    // Counts `bytes` more against the budget and the address's share of
    // it; counts nothing when they do not fit, and says which is full.
    UploadBudget::Room charge(qint64 bytes);
    // Gives everything back now (on the budget's thread); once only.
    void release();

private:
    UploadBudget& m_budget;
    QString m_peer;
    qint64 m_bytes = 0;
    bool m_released = false;
};
