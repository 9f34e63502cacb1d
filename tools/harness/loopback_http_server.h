#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <optional>

class QTcpSocket;

namespace veltrana::harness {

// A tiny HTTP server on 127.0.0.1 answering requests (any method) from a table of paths (404 for
// the rest); counts the requests it answered. A response may declare another length than
// its body (a truncated body), leave the length out, arrive in chunks spread over time, or
// carry another status; byte ranges ("Range: bytes=a-b") are answered with 206.
class LoopbackHttpServer : public QObject
{
public:
    struct Response
    {
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        int status = 200;
        // The Content-Length sent: the body's size when unset, none when negative.
        std::optional<qint64> declaredLength{};

} // namespace veltrana::harness
