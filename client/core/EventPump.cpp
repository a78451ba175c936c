#include "EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace events {

void letPendingRun()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void waitForNext()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace events
