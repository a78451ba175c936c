#include "HandshakeRunner.h"

#include <QPointer>

HandshakeRunner::HandshakeRunner(int threads, QObject* parent)
    : QObject(parent), m_inline(threads <= 0)
{
    if (!m_inline) m_pool.setMaxThreadCount(threads);
}

HandshakeRunner::~HandshakeRunner()
{
    m_pool.clear();
    m_pool.waitForDone();
}

HandshakeRunner::Outcome HandshakeRunner::run(TlsEngine& engine, const QByteArray& input)
{
    Outcome outcome;
    engine.feed(input);
    outcome.step = engine.handshake();
    if (outcome.step == TlsEngine::Step::Done)
        outcome.plainBroken = !engine.readPlain(outcome.plain);
    outcome.ciphertext = engine.takeCiphertext();
    return outcome;
}

void HandshakeRunner::step(std::shared_ptr<TlsEngine> engine, QByteArray input,
                           std::function<void(Outcome)> done)
{
    if (m_inline) return done(run(*engine, input));
    // The pool is waited for before this object goes, so `this` is there
    // when a step ends; the queued call is dropped if it goes after.
    m_pool.start([this, engine = std::move(engine), input = std::move(input),
                  done = std::move(done)]() mutable {
        Outcome outcome = run(*engine, input);
        QMetaObject::invokeMethod(
            this, [done = std::move(done), outcome = std::move(outcome)]() { done(outcome); },
            Qt::QueuedConnection);
    });
}
