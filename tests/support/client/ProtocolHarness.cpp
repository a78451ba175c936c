/*
 * Plays protocol exchanges between a fake server and a real client, and checks both the bytes on
 * the wire and the state of the window. connect() starts the client and checks its login request;
 * logIn() goes on to send the reply and waits for the window to take it. Connections are numbered
 * from 0, and a reconnect adds the next number, so the helpers that read or send bytes take the
 * connection they mean.
 */
#include "ProtocolHarness.h"

#include "core/FrmClient.h"
#include "wire/Wire.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

const QString ProtocolHarness::Address = QStringLiteral("alice@example.org");
const QByteArray ProtocolHarness::Lead("        2");

ProtocolHarness::ProtocolHarness() : client(server.port(), Address)
{
    QObject::connect(&w(), &FrmClient::statusTextSet, &server,
                     [this](const QString& text) { statusTexts << text; });
}

namespace {
const QByteArray LoginRequest = "L" + ProtocolHarness::Address.toLatin1();
}

bool ProtocolHarness::connect()
{
    client.start();
    // The tests step the tick and the poll themselves.
    w().Timer1->stop();
    w().Timer2->stop();
    return waitForLogin(0);
}

bool ProtocolHarness::reconnect()
{
    // Read before the click: with one connection so far, the new one gets index 1.
    const int next = server.connectionCount();
    QTest::mouseClick(w().cmdReconnect, Qt::LeftButton);
    return waitForLogin(next);
}

bool ProtocolHarness::waitForLogin(int connection)
{
    if (!server.waitForConnections(connection + 1)) return false;
    // Each answer leaves at once, so answers sent apart arrive apart.
    server.connection(connection)->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Waits for the length, then compares the whole content, so wrong or surplus bytes fail too.
    return server.waitForBytes(static_cast<int>(LoginRequest.size()), connection) &&
           server.received(connection) == LoginRequest;
}

bool ProtocolHarness::logIn(const QList<QByteArray>& arrivals)
{
    if (!connect()) return false;
    sendApart(arrivals);
    return QTest::qWaitFor([this] { return w().st.intLoggedIn == 1; }, 5000) &&
           QTest::qWaitFor([this] { return w().cmdRecord->isEnabled(); }, 5000);
}

bool ProtocolHarness::logInWithLines(const QStringList& lines)
{
    // The lead field counts the lines, as the reference server's does.
    QByteArray reply = QByteArray::number(lines.size()).rightJustified(wire::LeadFieldLength, ' ');
    for (const QString& line : lines)
        reply += line.toLatin1() + "\r\n";
    return logIn({reply});
}

QByteArray ProtocolHarness::sentAfterLogin(int connection) const
{
    // Gives an empty result while no more than the login request has arrived.
    return server.received(connection).mid(LoginRequest.size());
}

bool ProtocolHarness::waitForSent(const QByteArray& bytes, int connection)
{
    return QTest::qWaitFor([&] { return sentAfterLogin(connection).size() >= bytes.size(); },
                           5000) &&
           sentAfterLogin(connection) == bytes;
}

void ProtocolHarness::sendApart(const QList<QByteArray>& arrivals, int connection)
{
    for (int i = 0; i < arrivals.size(); ++i) {
        // The pause runs events, so the client can read one arrival before the next is sent.
        if (i > 0) QTest::qWait(20);
        server.send(arrivals[i], connection);
    }
}

QStringList ProtocolHarness::rows() const
{
    QStringList out;
    // w() is not const; the cast is used only to read the list.
    auto& self = const_cast<ProtocolHarness&>(*this);
    for (int i = 0; i < self.w().txtInbox->count(); ++i)
        out << self.w().txtInbox->item(i)->text();
    return out;
}

void ProtocolHarness::prepareRecording(const QByteArray& bytes, const QString& recipient)
{
    client.folder().writeFile(QStringLiteral("Msg.Dat"), bytes);
    w().cmdPreview->setEnabled(true);
    w().txtRecipient->setEnabled(true);
    w().txtRecipient->setText(recipient);
}

bool isOpenInThisProcess(const QString& path)
{
    const QString wanted = QFileInfo(path).absoluteFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        // Linux adds " (deleted)" to a descriptor's target once the file is removed, so both
        // spellings are compared.
        if (target == wanted || target == wanted + QStringLiteral(" (deleted)")) return true;
    }
    return false;
}

QString controlMismatches(FrmClient& w, const QStringList& enabled, const QStringList& disabled)
{
    QStringList wrong;
    auto check = [&](const QStringList& names, bool expected) {
        for (const QString& name : names) {
            auto* c = w.findChild<QWidget*>(name);
            // A name that matches no widget is reported, so a misspelt expectation cannot pass
            // unnoticed. The other entries state what was found: "cmdSend disabled" means it was
            // expected to be enabled.
            if (!c)
                wrong << name + QStringLiteral(" missing");
            else if (c->isEnabled() != expected)
                wrong << name +
                             (expected ? QStringLiteral(" disabled") : QStringLiteral(" enabled"));
        }
    };
    check(enabled, true);
    check(disabled, false);
    return wrong.join(QStringLiteral(", "));
}
