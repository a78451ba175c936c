// The real server killed with SIGKILL at a random point while a sender
// uploads one message after another: after the restart every message the
// sender saw acknowledged is listed, and every listed message is whole.
// KESTRA_FAULT_ROUNDS sets the number of kills (a few by default; the long
// run in scripts/fault-long.sh uses 100 or more).

#include "RawClient.h"
#include "ServerProcess.h"
#include "Uploader.h"
#include "wire/Wire.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

int rounds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KESTRA_FAULT_ROUNDS", &ok);
    return ok && n > 0 ? n : 4;
}
} // namespace

class TestFaultServerKill : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void acknowledgedMessagesSurviveAKill()
    {
        ServerProcess server;
        int acknowledgedTotal = 0;
        for (int round = 0; round < rounds(); ++round) {
            QVERIFY2(server.start(), qPrintable(server.errorString()));
            // A mailbox per round keeps each well under the mailbox limit.
            const QString recipient = QStringLiteral("r%1@example.org").arg(round);
            {
                RawClient owner(server.port());
                QVERIFY(owner.login(recipient).size() > wire::LeadFieldLength);
            }
            Uploader up(server.port(), recipient, QStringLiteral("r%1").arg(round));
            const int killAfterMs = QRandomGenerator::global()->bounded(50, 1500);
            QTest::qWait(killAfterMs);
            server.kill();
            QVERIFY(server.start());

            const QString lost = mailboxProblem(server.port(), recipient, {&up});
            QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("round %1 (kill after %2 ms): %3")
                                                    .arg(round)
                                                    .arg(killAfterMs)
                                                    .arg(lost)));
            acknowledgedTotal += static_cast<int>(up.acknowledged.size());
            server.kill();
        }
        qInfo("%d round(s), %d acknowledged message(s) checked", rounds(), acknowledgedTotal);
    }
};

QTEST_GUILESS_MAIN(TestFaultServerKill)
#include "test_fault_server_kill.moc"
