#include "tform6.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("trillmate"));
    return trillmate::runProgram();
}
