#pragma once
// One client logged in at a fake server, for the protocol flows: the wire on
// one side, the window on the other, and every status text the window shows.

#include "ClientFixture.h"
#include "FakeServer.h"

#include <QStringList>

class FrmClient;

class ProtocolHarness {
public:
    ProtocolHarness();

    FakeServer server;
    ClientFixture client;
    QStringList statusTexts; // every text put into the status line, in order

    FrmClient& w() { return client.w(); }
    // Starts the client and waits for its login request.
    bool connect();
    // connect(), then the login reply in the given arrivals; waits until it
    // has been taken.
    bool logIn(const QList<QByteArray>& arrivals);
    bool logInWithLines(const QStringList& lines);
    // Clicks Reconnect and waits for the login request on the next connection.
    bool reconnect();
    // What the client sent after its login request.
    QByteArray sentAfterLogin(int connection = 0) const;
    // Waits until the client has sent `bytes` after its login request.
    bool waitForSent(const QByteArray& bytes, int connection = 0);
    // Sends arrivals one by one, each given time to arrive on its own.
    void sendApart(const QList<QByteArray>& arrivals, int connection = 0);

    QStringList rows() const;
    // A stopped recording of these bytes and a recipient in the box.
    void prepareRecording(const QByteArray& bytes, const QString& recipient);

    static const QString Address;

private:
    bool waitForLogin(int connection);

public:
    static const QByteArray Lead;
};

// Whether this process holds the file open (a leaked handle).
bool isOpenInThisProcess(const QString& path);

// Control-state expectations: every named control of the main window in
// `enabled` is enabled and every one in `disabled` is not. Returns the
// mismatches, empty when all hold.
QString controlMismatches(FrmClient& w, const QStringList& enabled, const QStringList& disabled);
