#include "Dispatcher.h"

#include "core/FrmClient.h"
#include "core/SocketControl.h"

void Dispatcher::dispatch(int index, qint32)
{
    (*w.tcpServer)[index].getBytes();
}

void Dispatcher::abandonDownload() {}
