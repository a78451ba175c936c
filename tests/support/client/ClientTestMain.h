#pragma once
// main() for a test of client parts: the test program ends as the client
// program does (endProcess), since tests that play or record load the same
// sound library, whose own teardown at exit can crash.

#include "core/ProcessEnd.h"

#include <QTest>

#define KESTRA_CLIENT_TEST_MAIN_WITH(TestObject, ...)                                              \
    static int kestraRunTests(int argc, char* argv[])                                              \
    {                                                                                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        __VA_ARGS__                                                                                \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }                                                                                              \
    int main(int argc, char* argv[])                                                               \
    {                                                                                              \
        endProcess(kestraRunTests(argc, argv));                                                    \
    }

// In place of QTEST_MAIN and QTEST_GUILESS_MAIN.
#define KESTRA_CLIENT_TEST_MAIN(TestObject)                                                        \
    KESTRA_CLIENT_TEST_MAIN_WITH(TestObject, QTEST_MAIN_SETUP())
#define KESTRA_CLIENT_GUILESS_TEST_MAIN(TestObject)                                                \
    KESTRA_CLIENT_TEST_MAIN_WITH(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
