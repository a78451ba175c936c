#pragma once
// The main window of a real client in this process, linked over loopback to
// a listener that stands in for the voice-mail server: the fuzz input is
// what that server sends. Its arrivals are handed to the window's link
// in-process, each as one read of its socket with the data event that
// follows; the window's own requests, its connects and its closes go over
// the real link.
//
// The window and its link are kept from one input to the next: each input
// starts where a new link starts, just after the login request, with the
// window's state as it was after the first login request. Only when an
// input ended the link (a refused login closes it) does the next one
// connect again.

#include "ClientFixture.h"
#include "FuzzSupport.h"
#include "ServerEnd.h"
#include "core/FrmClient.h"

#include <memory>

class ClientLine {
public:
    ClientLine();
    // The one client of this process, ready for the next input.
    static ClientLine& opened();
    FrmClient& w();
    ClientFixture& client() { return *m_client; }

    // Bytes arrive as one piece and the client handles them.
    void deliver(const QByteArray& bytes);
    // The login reply's quiet time passes.
    void quiet();
    void play(const std::vector<fuzz::Step>& steps);
    // Puts the window back to just after the login request, at the end of
    // each input: what the input built up is gone within the input (so the
    // fuzzer's leak check sees none) and the next starts as if alone.
    void startOver();

    static const QString Address;

private:
    // A new TCP link: start-up the first time, Reconnect after.
    bool connect();
    // The same link begins again: what the window does when a link ends and
    // the next one connects, without the TCP link itself going.
    bool relogin();
    // The flows give up what the input left under way, and the window's
    // state and list are as they were after the first login request.
    void forgetInput();
    bool linkUp();
    bool takeLoginRequest();

    ServerEnd m_end;
    std::unique_ptr<ClientFixture> m_client;
    ClientState m_fresh; // the window's state just after the first login request
    bool m_started = false;
};
