#pragma once

#include <QTcpServer>

namespace trillmate::test {

// A port on 127.0.0.1 that nobody listens on: a database server that is not there.
inline int deadPort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost))
        qFatal("no port to listen on");
    return s.serverPort();
}

} // namespace trillmate::test
