// The pager's data routine: the first input byte picks the link. Even: a
// party connects to the pager port and sends the rest (pages, notices, in
// arrivals, with ticks for quiet spells). Odd: the user pages someone and
// the rest is what the voice-mail server answers to the lookup. Every link
// is bound to 127.0.0.1, so a fuzzed address in a lookup reply never leaves
// the machine.
//
// The window stays from one input to the next; each link is new per input,
// as it is for the pager. After an input every wait ends at once, as its
// ticks would end it, and the window's state and list are put back as they
// were when it opened, so an input does the same run alone or after others.

#include "ClientFixture.h"
#include "FuzzSupport.h"
#include "SocketRead.h"
#include "core/SocketControl.h"
#include "pager/FrmPager.h"
#include "pager/PagerLink.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class PagerLine {
public:
    PagerLine()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        // Thousands of inputs run here; a prompt sound per input would stall them.
        m_client = std::make_unique<ClientFixture>(m_server.serverPort(), Bob, false);
        ClientContext& ctx = m_client->ctx();
        ctx.server.bindAddress = QHostAddress::LocalHost;
        ctx.server.pagerPort = freePort();
        ctx.strYourEmail = Bob;
        m_client->windows().showPager();
        p().Timer1->stop();
        // Nobody looks: drawing the window after each arrival would take
        // most of an input's time.
        p().setUpdatesEnabled(false);
        m_fresh = p().st;
    }
    FrmPager& p() { return *m_client->windows().frmPager(); }

    void incoming(const std::vector<fuzz::Step>& steps)
    {
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, m_client->ctx().server.pagerPort);
        fuzz::sendAtOnce(peer);
        fuzz::pumpUntil([&] { return p().st.blnReceiving; });
        play(peer, PagerLink::IncomingLink, steps);
    }

    void lookup(const std::vector<fuzz::Step>& steps)
    {
        p().txtPageEmail->setText(QStringLiteral("carol@example.org"));
        p().txtOutgoing->setText(QStringLiteral("hello"));
        p().link().pageNow();
        if (!fuzz::pumpUntil([this] { return m_server.hasPendingConnections(); })) return;
        std::unique_ptr<QTcpSocket> link(m_server.nextPendingConnection());
        fuzz::sendAtOnce(*link);
        fuzz::pumpUntil([&] { return link->bytesAvailable() > 0; });
        fuzz::takeWaiting(*link);
        play(*link, PagerLink::LookupLink, steps);
    }

    // Every wait ends, as its ticks would end it, and the window is as it
    // was when it opened: the next input starts afresh.
    void settle()
    {
        for (int link : {PagerLink::LookupLink, PagerLink::IncomingLink})
            (*p().tcpServer)[link].close();
        p().st = m_fresh;
        p().txtIncoming->clear();
        while (m_server.hasPendingConnections())
            delete m_server.nextPendingConnection();
        fuzz::deleteRetired();
    }

private:
    void play(QTcpSocket& peer, int link, const std::vector<fuzz::Step>& steps)
    {
        SocketControl& element = (*p().tcpServer)[link];
        quint64 sent = 0;
        for (const fuzz::Step& step : steps) {
            if (step.quiet) {
                p().tick();
                continue;
            }
            peer.write(step.bytes);
            peer.flush();
            sent += static_cast<quint64>(step.bytes.size());
            fuzz::letRead(element, peer, sent);
            fuzz::takeWaiting(peer);
        }
        // The peer hangs up; the pager sees the close (a link it has moved
        // elsewhere meanwhile stays, until settle() ends it).
        peer.abort();
        fuzz::pumpUntil([&] { return element.state() == SocketControl::Closed; }, 20);
    }

    static inline const QString Bob = QStringLiteral("bob@example.org");
    QTcpServer m_server;
    std::unique_ptr<ClientFixture> m_client;
    PagerState m_fresh;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* line = new PagerLine;
    if (size == 0) return 0;
    const auto steps = fuzz::steps(data + 1, size - 1);
    if (data[0] % 2 == 0)
        line->incoming(steps);
    else
        line->lookup(steps);
    line->settle();
    return 0;
}
