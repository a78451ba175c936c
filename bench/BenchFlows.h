#pragma once
// The client's voice-mail flows timed from the status texts they set, for
// the benchmarks: an upload from the click on Send to the acknowledgment,
// a retrieval from the click to the complete file, and a login.

#include "ClientFixture.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <functional>
#include <vector>

class FrmClient;

namespace benchflows {

inline const QString Alice = QStringLiteral("alice@example.org");
inline const QString Bob = QStringLiteral("bob@example.org");

// Runs events until `done` holds, blocking while none are pending, so the
// time measured is the flows' own (QTest's waits sleep between rounds).
bool waitUntil(const std::function<bool()>& done, int ms = 60000);
double median(std::vector<double> v);
// Not a wave file, so the replay after a download ends at once.
QByteArray messageOf(int size);
double msSince(const QElapsedTimer& t);
bool loggedIn(FrmClient& w);

// Moments of one upload, from the click on Send, taken from the status line.
struct UploadTimes {
    double total = -1; // until the acknowledgment
    double data = -1;  // from the first block to the acknowledgment
    double tail = -1;  // from the last block to the acknowledgment
};
UploadTimes upload(ClientFixture& alice, const QByteArray& bytes);
// Retrieves the first listed message; -1 unless the file holds `bytes`.
double download(ClientFixture& bob, const QByteArray& bytes);
// Disconnect, Reconnect: from the click to the filled list with its prompt
// started (ms); without a sound server, to Record given back.
double relogin(ClientFixture& client);

} // namespace benchflows
