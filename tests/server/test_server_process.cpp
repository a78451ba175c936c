// The real kestra-server program, run through the test-support helper that
// other suites use for end-to-end tests.

#include "ClientSession.h"
#include "RawClient.h"
#include "ServerProcess.h"
#include "wire/Wire.h"

#include <QTest>

// Runs the server as a separate process and checks it from outside: over the socket with
// RawClient, through operator commands and their exit codes, and by the text it writes to stderr.
// The conversation case stops and restarts one ServerProcess, so a message it finds afterwards
// must have come from storage. The other cases use runCommand, beside a running server for the
// closed mode and without one for bad arguments.
class TestServerProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void servesAConversationAndKeepsItAcrossRestarts()
    {
        ServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // The word "secret" is planted in the 3018-byte body so that the log check at the end can
        // tell whether message content leaked into stderr.
        const QByteArray body = "RIFF-secret-voice-" + QByteArray(3000, 's');
        {
            RawClient bob(server.port());
            // The lead field is cut off first, so the comparison covers just what follows it.
            QCOMPARE(bob.login("bob@example.org").mid(wire::LeadFieldLength),
                     QByteArray(wire::NoMessagesMarker));
            QCOMPARE(bob.sendMessage("bob@example.org", body),
                     QByteArray(ClientSession::StoredAnswer));
        }
        server.stop();
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        RawClient bob(server.port());
        const auto lines = listLines(bob.login("bob@example.org"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(bob.retrieve(lines[0]), body);

        const QString log = server.stderrText();
        QVERIFY2(log.contains("login bob@example.org"), qPrintable(log));
        QVERIFY(!log.contains("secret"));
    }

    void operatorCommandsRunTheClosedMode()
    {
        ServerProcess server;
        server.setExtraArguments({"--closed"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.runCommand({"user", "add", "Bob@Example.org"}), 0);
        QString listed;
        QCOMPARE(server.runCommand({"user", "list"}, &listed), 0);
        QCOMPARE(listed, QStringLiteral("bob@example.org\n"));
        {
            RawClient bob(server.port());
            QCOMPARE(bob.login("bob@example.org").mid(wire::LeadFieldLength),
                     QByteArray(wire::NoMessagesMarker));
        }
        // The server keeps running here, so the removal must take effect on the next login without
        // a restart.
        QCOMPARE(server.runCommand({"user", "remove", "bob@example.org"}), 0);
        RawClient bob(server.port());
        QVERIFY(bob.login("bob@example.org").startsWith("REFUSED"));
    }

    void badCommandLinesEndWithAnError_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"};
        QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"};
        QTest::newRow("size not a number") << QStringList{"--max-message-bytes", "lots"};
        QTest::newRow("user without action") << QStringList{"user"};
        QTest::newRow("add without address") << QStringList{"user", "add"};
        QTest::newRow("migrate without a database") << QStringList{"migrate"};
        QTest::newRow("empty database") << QStringList{"user", "list", "--database", ""};
    }
    void badCommandLinesEndWithAnError()
    {
        QFETCH(QStringList, arguments);
        ServerProcess server;
        // start() is not called: the command has to fail on its arguments alone, with exit code 2.
        QCOMPARE(server.runCommand(arguments), 2);
    }
};

QTEST_GUILESS_MAIN(TestServerProcess)
#include "test_server_process.moc"
