/*
 * Times the client by clicking its own buttons and stamping an elapsed timer from the signals that
 * follow. Each timed flow connects its listener before the click being timed, runs events in
 * waitUntil until the awaited stamp is set, and disconnects. It then waits for a button to be
 * enabled again, so the next flow meets an idle window. A time of -1 means the moment was not
 * seen.
 */
#include "BenchFlows.h"

#include "audio/MultimediaControl.h"

#include "core/EventPump.h"
#include "core/FrmClient.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>

namespace benchflows {

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    // Wakes waitForNext at least every 100 ms, so the deadline is still noticed when nothing else
    // happens.
    wake.start(100);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        events::waitForNext();
    }
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    // An even count takes the upper middle: four values give v[2], the third smallest.
    return v[v.size() / 2];
}

QByteArray messageOf(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(i * 131 % 256);
    return out;
}

double msSince(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

bool loggedIn(FrmClient& w)
{
    return waitUntil([&] { return w.st.intLoggedIn == 1 && w.cmdRecord->isEnabled(); }, 10000);
}

UploadTimes upload(ClientFixture& alice, const QByteArray& bytes)
{
    FrmClient& w = alice.w();
    alice.folder().writeFile(QStringLiteral("Msg.Dat"), bytes);
    w.cmdPreview->setEnabled(true);
    w.txtRecipient->setText(Bob);
    w.poll();
    QElapsedTimer t;
    double first = -1, last = -1, ack = -1;
    // Keeps the first progress text but the latest ack text. An empty text counts as the
    // acknowledgment only after an ack text, so earlier clearing of the status line is ignored.
    auto c = QObject::connect(&w, &FrmClient::statusTextSet, &w, [&](const QString& text) {
        if (text.startsWith(QStringLiteral("Transmission progress")) && first < 0)
            first = msSince(t);
        else if (text.startsWith(QStringLiteral("Waiting for ack")))
            last = msSince(t);
        else if (text.isEmpty() && last >= 0 && ack < 0)
            ack = msSince(t);
    });
    t.start();
    QTest::mouseClick(w.cmdSend, Qt::LeftButton);
    waitUntil([&] { return ack >= 0; });
    // The listener holds references to locals here, so it must be gone before they are.
    QObject::disconnect(c);
    waitUntil([&] { return w.cmdRecord->isEnabled(); });
    if (ack < 0) return {};
    // With first at 2, last at 30 and ack at 35 ms this gives 35, 33 and 5.
    return {ack, ack - first, ack - last};
}

double download(ClientFixture& bob, const QByteArray& bytes)
{
    FrmClient& w = bob.w();
    waitUntil([&] { return w.cmdRetrieve->isEnabled() || w.txtInbox->isEnabled(); });
    w.txtInbox->setCurrentRow(0);
    QElapsedTimer t;
    double done = -1;
    auto c = QObject::connect(&w, &FrmClient::statusTextSet, &w, [&](const QString& text) {
        if (text == QStringLiteral("File Transfer Complete")) done = msSince(t);
    });
    t.start();
    QTest::mouseClick(w.cmdRetrieve, Qt::LeftButton);
    waitUntil([&] { return done >= 0 && w.st.intRetrieving == 0; });
    QObject::disconnect(c);
    waitUntil([&] { return w.cmdRetrieve->isEnabled(); });
    // Compared after the stamp was taken, so reading the file back adds nothing to the time.
    return bob.folder().readFile(QStringLiteral("Incoming.Wav")) == bytes ? done : -1;
}

double relogin(ClientFixture& client)
{
    FrmClient& w = client.w();
    QTest::mouseClick(w.cmdDisconnect, Qt::LeftButton);
    QElapsedTimer t;
    double promptStarted = -1;
    // Record comes back only once the prompt has played to its end.
    auto c = QObject::connect(w.MMControl1, &MultimediaControl::modeChanged, &w, [&](int mode) {
        if (mode == MultimediaControl::ModePlaying && promptStarted < 0) promptStarted = msSince(t);
    });
    t.start();
    QTest::mouseClick(w.cmdReconnect, Qt::LeftButton);
    waitUntil([&] { return promptStarted >= 0 || w.cmdRecord->isEnabled(); }, 10000);
    const double shown = promptStarted >= 0 ? promptStarted : msSince(t);
    QObject::disconnect(c);
    return loggedIn(w) ? shown : -1;
}

} // namespace benchflows
