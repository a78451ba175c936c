#include "MessageStore.h"

#include "StoreThread.h"

namespace {
// Retention batches run one after another.
const QString RetentionKey = QStringLiteral("\x01retention");
} // namespace

MessageStore::MessageStore(Settings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings))
{
}

MessageStore::~MessageStore()
{
    m_queue.clear();
    m_threads.clear(); // each waits for its call under way
}

bool MessageStore::open()
{
    // Each thread's tables are opened here, before serving: a database out
    // of reach at start-up is reported instead of failing every request.
    for (int i = 0; i < qMax(1, m_settings.threads); ++i) {
        auto tables = m_settings.openTables(m_error);
        if (!tables) {
            m_threads.clear();
            m_idle.clear();
            return false;
        }
        m_threads.push_back(
            std::make_unique<StoreThread>(std::move(tables), m_settings.threadName));
        m_idle.append(m_threads.back().get());
    }
    return true;
}

void MessageStore::enqueue(Job job)
{
    // One thread carries out every call in the order made, which keeps
    // each address's order too: the calls go straight to its queue, so it
    // never idles while the event thread hands it the next one.
    if (m_threads.size() == 1) {
        m_threads.front()->run(job.repeat == Repeat::Safe, std::move(job.work), this,
                               [](std::function<void()> reply) { reply(); });
        return;
    }
    m_queue.append(std::move(job));
    dispatch();
}

void MessageStore::dispatch()
{
    // First come, first served, except that a call waits while an earlier
    // one with its key is under way or still queued.
    QSet<QString> blocked = m_busyKeys;
    for (auto it = m_queue.begin(); it != m_queue.end() && !m_idle.isEmpty();) {
        if (!it->key.isEmpty() && blocked.contains(it->key)) {
            ++it;
            continue;
        }
        Job job = std::move(*it);
        it = m_queue.erase(it);
        if (!job.key.isEmpty()) {
            blocked.insert(job.key);
            m_busyKeys.insert(job.key);
        }
        StoreThread* thread = m_idle.takeLast();
        thread->run(job.repeat == Repeat::Safe, std::move(job.work), this,
                    [this, thread, key = job.key](std::function<void()> reply) {
                        finished(thread, key);
                        reply();
                    });
    }
}

void MessageStore::finished(StoreThread* thread, const QString& key)
{
    m_busyKeys.remove(key);
    m_idle.append(thread);
    dispatch();
}

void MessageStore::purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                              QObject* context, Reply<int> reply)
{
    // The first batch of a run claims it for the whole group; a run claimed
    // by another server, or less than a run's interval ago, removes nothing
    // here. A little slack lets the server whose timer fires first take it.
    std::optional<qint64> claim;
    if (m_settings.groupPurgeEverySecs && !m_purgeRunClaimed)
        claim = *m_settings.groupPurgeEverySecs - *m_settings.groupPurgeEverySecs / 10;
    ask(RetentionKey, Repeat::Never, context,
        Reply<int>([this, batch, reply = std::move(reply)](int gone) {
            m_purgeRunClaimed = gone == batch;
            reply(gone);
        }),
        &StoreTables::purgeBatch, nowSecs, keepDays, keepRetrievedDays, batch, claim);
}
