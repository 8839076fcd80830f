#pragma once

#include "test_server.h"

#include <QApplication>
#include <QtTest>

// A Qt Test main for window tests: private settings and data folders, offscreen platform.
#define TRILLMATE_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char* argv[]) {                                                             \
        trillmate::test::prepareTestEnvironment();                                                 \
        QApplication app(argc, argv);                                                              \
        QApplication::setApplicationName(QStringLiteral("trillmate"));                             \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
