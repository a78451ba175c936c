#pragma once
// The limits that the uploads of all links share: how many uploads one peer
// address has at once, and the memory of upload bytes that have arrived,
// against one budget for all and a share of it for each peer address.
// Lives on the server's thread; UploadHold gives its counts back there.

#include <QHash>
#include <QObject>
#include <QString>

class UploadBudget : public QObject {
    Q_OBJECT
public:
    UploadBudget(int uploadsPerAddress, qint64 bytes, qint64 bytesOfOneAddress,
                 QObject* parent = nullptr);

    // Uploads at once per peer address; false when the address has all it may.
    bool begin(const QString& peer);
    void end(const QString& peer);

    enum class Room { Taken, ServerFull, AddressFull };
    // Counts nothing when the bytes do not fit, and says which is full.
    Room charge(const QString& peer, qint64 bytes);
    void release(const QString& peer, qint64 bytes);

private:
    int m_uploadsPerAddress;
    qint64 m_limit;
    qint64 m_limitOfOneAddress;
    QHash<QString, int> m_uploads;
    qint64 m_bytes = 0;
    QHash<QString, qint64> m_bytesPerAddress;
};
