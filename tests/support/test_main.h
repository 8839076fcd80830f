#pragma once

#include "test_server.h"

#include <QApplication>
#include <QtTest>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace trillmate::test {
// Under Wine, a window test's process hangs in its end once its results are written, even
// under Xvfb: it ends there at once, before the libraries' own ends run.
inline void endTestProgram([[maybe_unused]] int failed) {
#ifdef Q_OS_WIN
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(failed));
#endif
}
} // namespace trillmate::test

// A Qt Test main for window tests: private settings and data folders, offscreen platform.
#define TRILLMATE_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char* argv[]) {                                                             \
        trillmate::test::prepareTestEnvironment();                                                 \
        QApplication app(argc, argv);                                                              \
        QApplication::setApplicationName(QStringLiteral("trillmate"));                             \
        TestClass test;                                                                            \
        const int failed = QTest::qExec(&test, argc, argv);                                        \
        trillmate::test::endTestProgram(failed);                                                   \
        return failed;                                                                             \
    }
