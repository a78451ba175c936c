#include "EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QPointer>

namespace events {

namespace {
// All clients in one process share the one event loop, so the depth is the
// process's, not a window's.
int runDepth = 0;
QList<QPointer<QObject>>& awaitingDestruction()
{
    static QList<QPointer<QObject>> objects;
    return objects;
}

void run(QEventLoop::ProcessEventsFlags flags)
{
    ++runDepth;
    QCoreApplication::processEvents(flags);
    --runDepth;
    if (runDepth > 0) return;
    // The outermost run is over. deleteLater() from here is posted at the
    // level of the handler that let events run, so Qt deletes the objects
    // only once that handler has returned, not in a later run it starts.
    const QList<QPointer<QObject>> objects = std::exchange(awaitingDestruction(), {});
    for (const QPointer<QObject>& object : objects)
        if (object) object->deleteLater();
}
} // namespace

void letPendingRun()
{
    run(QEventLoop::AllEvents);
}

void waitForNext()
{
    run(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool nestedRunActive()
{
    return runDepth > 0;
}

void destroyLater(QObject* object)
{
    if (!object) return;
    if (runDepth == 0)
        object->deleteLater();
    else
        awaitingDestruction().append(object);
}

} // namespace events
