#pragma once
// main() for a test that runs the server in its own process: on the event
// dispatcher kestra-server runs on, so that the test exercises that too.

#include "EpollEventDispatcher.h"

#include <QTest>

#define KESTRA_SERVER_TEST_MAIN(TestObject)                                                        \
    QTEST_MAIN_WRAPPER(TestObject, installEpollEventDispatcher();                                  \
                       QTEST_QAPP_SETUP(QCoreApplication))
