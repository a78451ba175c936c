#pragma once
// Runs the key work of TLS handshakes off the event thread: each step (feed
// what came, move the handshake on, take what to send) runs on a small pool
// of threads, and its outcome comes back on the event thread. One link has
// at most one step under way, so its engine is used by one thread at a
// time; the engine is shared so that a link that goes meanwhile leaves the
// step nothing to break.

#include "TlsEngine.h"

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>

class HandshakeRunner : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        TlsEngine::Step step;
        QByteArray ciphertext; // to send
        QByteArray plain;      // that came with the end of the handshake
        bool plainBroken = false;
    };

    // threads: 0 runs every step at once on the calling thread.
    explicit HandshakeRunner(int threads, QObject* parent = nullptr);
    ~HandshakeRunner() override;

    // `done` runs on this object's thread, unless this object went first.
    void step(std::shared_ptr<TlsEngine> engine, QByteArray input,
              std::function<void(Outcome)> done);

private:
    static Outcome run(TlsEngine& engine, const QByteArray& input);
    QThreadPool m_pool;
    bool m_inline;
};
