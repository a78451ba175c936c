#pragma once
// The main window "Kestra/Paging System": its controls (named as designed),
// the values it keeps for the link, the message list and the transfers, and
// the two timers. The flows that act on it live in small classes of their
// own subsystems; the window only wires events to them.

#include "core/ClientControls.h"
#include "core/ClientState.h"
#include "core/Feedback.h"

#include <QString>
#include <QWidget>
#include <memory>

class ClientContext;
class ClientFlows;
class ClientWindows;

class StartUp;
class ServerLink;
class Dispatcher;
class SendFlow;
class RetrieveFlow;
class Recorder;
class RepaintLimit;

class FrmClient : public QWidget, public ClientControls, public Feedback {
    Q_OBJECT
public:
    FrmClient(ClientContext& ctx, ClientWindows& windows);
    ~FrmClient() override;

    ClientContext& ctx;
    ClientWindows& windows;
    ClientState st;

    // Flows
    StartUp& startUp();
    ServerLink& link();
    Dispatcher& dispatcher();
    SendFlow& sendFlow();
    RetrieveFlow& retrieveFlow();
    Recorder& recorder();

    // The status line (`Status`), the link status box and the prompts on
    // this window's multimedia control.
    void setStatus(const QString& text) override;
    void setStatusColour(const QColor& colour) override;
    // `brief` (its key words, made to fit) or, without one, `text` itself,
    // cut at its end where it does not fit, never at its front. Where the
    // box shows less than `text`, the whole sentence is the box's tool tip
    // and goes to the status line, where it can be read.
    void setLinkStatus(const QString& text, const QString& brief = QString()) override;
    void playPrompt(const QString& spelledPath) override;

    // ServerLink::exchangeUnderWay().
    bool exchangeUnderWay();

    // One-second tick and 500 ms interface poll (public so tests can step them).
    void tick();
    void poll();

Q_SIGNALS:
    // Every text put into `Status`, also the passing ones (progress steps).
    void statusTextSet(const QString& text);

protected:
    // The title bar's close does what the window's own Close does.
    void closeEvent(QCloseEvent* e) override;

private:
    void buildControls();
    void wireEvents();

    std::unique_ptr<ClientFlows> m_flows;
    // The status line's, owned by it.
    RepaintLimit* m_statusRepaints = nullptr;
};
