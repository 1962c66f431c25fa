#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include "TestWaits.h"

// Qt's waits for a condition give up after 5 s. A condition met within moments
// on a quiet machine can take many times that in a suite run with twice as
// many tests as cores or under the sanitizers; the wait still ends as soon as
// the condition holds, so only a failing test sits the longer bound out.
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, kLongWaitMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, kLongWaitMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, kLongWaitMs)

// Every test process gets its own configuration, data and cache folders, so
// preferences and outboxes never leak between tests or into the user's home.
struct TestSandbox
{
    TestSandbox()
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toLocal8Bit());
        qunsetenv("BRISVEL_CONFIG");
    }
    QTemporaryDir dir;
};

#define BRISVEL_TEST_MAIN_WITH(AppType, TestClass)                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TestSandbox sandbox;                                                                       \
        AppType app(argc, argv);                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

#define BRISVEL_TEST_MAIN(TestClass) BRISVEL_TEST_MAIN_WITH(QCoreApplication, TestClass)
#define BRISVEL_GUI_TEST_MAIN(TestClass) BRISVEL_TEST_MAIN_WITH(QApplication, TestClass)
