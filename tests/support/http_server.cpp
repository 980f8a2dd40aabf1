#include "tests/support/http_server.h"

#include <memory>

#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace {

// A throw-away certificate for 127.0.0.1, signed by itself: no client trusts it.
const char kCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDHDCCAgSgAwIBAgIUDNangVKtn9Anzt1QEXBv172a69MwDQYJKoZIhvcNAQEL\n"
    "BQAwFDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNjAwMjk0MFoYDzIxMjYx\n"
    "MTIyMDAyOTQwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwggEiMA0GCSqGSIb3DQEB\n"
    "AQUAA4IBDwAwggEKAoIBAQDFO9YDcVPT7HnQv+kZ3gzuzA9iNEoaFfMt2bss+BEJ\n"
    "7oWUCLZkR0eMQjOHrzuASZF3pUC4N6zh7e/9qpnCUPnvJH2XnnJ8XHgEH6WS4Rpu\n"
    "JbRgop2PxjwN+nQmbaHN34cEDoRc7TKGgav1JqyOi0W3StqxUQ7AZ18V9oVeudkj\n"
    "opxlzm871AL2hCqOJCjlrXEk8wgiwCprsFQzYM0Tjmei8/dLsdFqk9elhjMd5Nxo\n"
    "lAOcU7TYoeuSc0r5pjQh/ar2fOrW9Cc/k0O8vD1dHAkfb80qu+wKiLVYF5X4IxH1\n"
    "VXwaZ4t0jqA4myFSEVp9gUua4IijO9p7QdseTqb6BCmNAgMBAAGjZDBiMB0GA1Ud\n"
    "DgQWBBSpUzfRMFbZEt3jNKn3IdC2iIm0IjAfBgNVHSMEGDAWgBSpUzfRMFbZEt3j\n"
    "NKn3IdC2iIm0IjAPBgNVHRMBAf8EBTADAQH/MA8GA1UdEQQIMAaHBH8AAAEwDQYJ\n"
    "KoZIhvcNAQELBQADggEBAJE6u3MNVEC5SZ4Xoa041ZTGLlL6aJLNeVW4kdM3siJZ\n"
    "lWJNbj98QdRGi2Nm9J9Tm7JywrIcVpB2/T3QDhXQj+EiH4rbDVDW7jqbqnOPT4oJ\n"
    "uBZCEL/V8KVzUpN6AMKZgwuogmh0gzrMnyrbIkoCH8/u4gl/h1YdVFQolyE5P8ss\n"
    "ccceESGZVrf1t2QA7HrHlzga0J8+V1SQlS4U+vL3OSsiKxJ8Tzr6pDpCDZJWfNY7\n"
    "H5vHl7DHiSJwlO4lZKTu/Ups1xvHhfwz0mgZV5sRECLIuPqfXpNjU/pWvpIc5bMB\n"
    "S6ZTDRitCl4LLpzsd9wcG+ZrNuL3AQqfmlKa7NXRUwo=\n"
    "-----END CERTIFICATE-----\n";
const char kPrivateKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQDFO9YDcVPT7HnQ\n"
    "v+kZ3gzuzA9iNEoaFfMt2bss+BEJ7oWUCLZkR0eMQjOHrzuASZF3pUC4N6zh7e/9\n"
    "qpnCUPnvJH2XnnJ8XHgEH6WS4RpuJbRgop2PxjwN+nQmbaHN34cEDoRc7TKGgav1\n"
    "JqyOi0W3StqxUQ7AZ18V9oVeudkjopxlzm871AL2hCqOJCjlrXEk8wgiwCprsFQz\n"
    "YM0Tjmei8/dLsdFqk9elhjMd5NxolAOcU7TYoeuSc0r5pjQh/ar2fOrW9Cc/k0O8\n"
    "vD1dHAkfb80qu+wKiLVYF5X4IxH1VXwaZ4t0jqA4myFSEVp9gUua4IijO9p7Qdse\n"
    "Tqb6BCmNAgMBAAECggEAAVPulCXMnpGi5FDIOYdbvHy5qOZgHHO8tmNP4IMSl6Ci\n"
    "6kFyicxLRq/oTSDGxzg3k7i+/AWhROSR+dZyTsh9crjUudpCdQ83M6KSdujL80/k\n"
    "Hf5vnHVo3sM4yhOqNcOeC90OfYTIL4Wjv4LjCITd9vTxuRbGgTRw9VSP403uHt66\n"
    "69lRq52MI8vFKpoq4lfnFJo/62k41l8rubKwftcj5B4GDmHqBku+Hjihz9ZeDC3v\n"
    "1yCwLmkndi6167aRkS1az3QeRLkU58gsw6BDUBWZbF80uOxOXwM7z7XwfNAB0yXQ\n"
    "5BmmUlmIsj3Z9vbE6l45SAXmYzV/A9l1KMdrPwqQoQKBgQDp+ZT7OONcLqF0bpp8\n"
    "+875M3xiHSr7x+Y6xs4xDtkgQDZ0PuZTob8ocnE3mGqvpZb0XMADG0O2gzK0lH+M\n"
    "b84c/Evbckr8EM2H60GECVK1HdRDsBtO0+Q7YmEV3hClf2wakKda+FF3qYRPSZh0\n"
    "tYy+UVJBBU/mii/ep6ULaQhalQKBgQDXzNm9elYSXvwiJdrwymdYQSWh5jvhMTnk\n"
    "1JNmVPzt0e54kGPZdtWayMqRZMC0V3dHO6j7j9pRCVmrfOnUIfP+dIcXizPcOY5t\n"
    "FxakPQQV8N4kQTwh1NEgH+PmO7HeWV4b5cEa45ly9KE9vH2b82PVJ3ntfiRs4BlU\n"
    "lQN16ILNGQKBgQC6bKxyBv/RIS5v0PizAQgGsyk2G7t15e7hgiokGIqUEdXRhZSL\n"
    "qmLfXWAsRfsrfKrshUJQt1aag6rRC0kdoq/9lGD0tvpcIR9CXwZSqAMIYH4SeK0p\n"
    "f9doIZjtjYSB+Scve3Z9G0H+MElFy4P36ff8ZFs/h3YEYLKHm9f7YXLQiQKBgEy4\n"
    "4+DdkaROaM2rL7/T9hIGd16sADX7zl1wxkbniFT1AheTHiy+dwrkwEAY1fpH7nxA\n"
    "1b86UZ/l9x9k9a0ZtSmOPEk+kF2HiP936fDSUJWMYS36k2pjw0XskJXWO1KV60N3\n"
    "18O7j16zYnAUh4PecGvj8RFie4jJ07eikuxkkbxhAoGAQzHVxJ7IZguFbTalAEo4\n"
    "2V/fYJ0hhcWuPau8ebrowsJp6QqwbzMOhcZ7HLe1BQHw3x8Vro1pvH70908g8rn8\n"
    "SgEDGM4OuTwlpVg6B19MZxh3cSKVREqdsZWQ46cCxfti4k998mv/dGOC1DtJ9pku\n"
    "FJcws6Sk49LcUoojKhEQPU4=\n"
    "-----END PRIVATE KEY-----\n";

QByteArray Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 401: return "Unauthorized";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

QByteArray TestHttpServer::Request::header(const QByteArray& name) const
{
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

TestHttpServer::TestHttpServer(bool tls) : m_tls(tls)
{
    listen(QHostAddress::LocalHost, 0);
}

TestHttpServer::~TestHttpServer()
{
    close();
    const auto sockets = m_received.keys();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

QString TestHttpServer::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2/").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(serverPort());
}

void TestHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = nullptr;
    if (m_tls) {
        auto* secure = new QSslSocket;
        secure->setSocketDescriptor(descriptor);
        if (certificatePem.isEmpty()) {
            secure->setLocalCertificate(QSslCertificate(QByteArray(kCertificate)));
            secure->setPrivateKey(QSslKey(QByteArray(kPrivateKey), QSsl::Rsa));
        } else {
            secure->setLocalCertificate(QSslCertificate(certificatePem));
            const qsizetype key = certificatePem.indexOf("-----BEGIN PRIVATE KEY-----");
            secure->setPrivateKey(QSslKey(certificatePem.mid(key), QSsl::Rsa));
        }
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket;
        socket->setSocketDescriptor(descriptor);
    }
    m_received.insert(socket, {});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_received.remove(socket);
        socket->deleteLater();
    });
}

void TestHttpServer::Read(QTcpSocket* socket)
{
    QByteArray& buffer = m_received[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        request.head = buffer.left(headEnd + 2);
        const QList<QByteArray> requestLine = request.head.left(request.head.indexOf("\r\n")).split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        Respond(socket, request);
    }
}

void TestHttpServer::Send(QTcpSocket* socket, int status, const QByteArray& headers, const QByteArray& body, bool close)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n" + headers +
                  "Connection: close\r\n\r\n" + body);
    if (close)
        socket->disconnectFromHost();
}

void TestHttpServer::Respond(QTcpSocket* socket, const Request& request)
{
    if (!proxyCredentials.isEmpty() &&
        request.header("Proxy-Authorization") != "Basic " + proxyCredentials.toBase64()) {
        ++challenges;
        Send(socket, 407, "Proxy-Authenticate: Basic realm=\"korvex\"\r\nContent-Length: 0\r\n", {}, true);
        return;
    }
    if (!loginCredentials.isEmpty() && request.header("Authorization") != "Basic " + loginCredentials.toBase64()) {
        refused << request;
        const QByteArray page = "<html><body>401 Authorization Required</body></html>";
        const QByteArray challenge = loginChallenge.isEmpty() ? QByteArray() : "WWW-Authenticate: " + loginChallenge + "\r\n";
        Send(socket, 401, challenge + "Content-Length: " + QByteArray::number(page.size()) + "\r\n", page, true);
        return;
    }
    requests << request;
    if (handler) {
        handler(socket, request);
        return;
    }

    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    const QByteArray range = request.header("Range");
    const QByteArray tag = etag.isEmpty() ? QByteArray() : "ETag: " + etag + "\r\n";
    if (mode == Mode::Answer && ranges && status == 200 && !etag.isEmpty() && request.header("If-None-Match") == etag) {
        Send(socket, 304, tag, {}, true);
        return;
    }
    if (mode == Mode::Answer && ranges && status == 200 && range.startsWith("bytes=") && range.endsWith('-')) {
        const qint64 from = range.mid(6).chopped(1).toLongLong();
        if (from >= body.size()) {
            Send(socket, 416, tag + "Content-Range: bytes */" + QByteArray::number(body.size()) + "\r\nContent-Length: 0\r\n", {}, true);
        } else {
            const QByteArray part = body.mid(from);
            Send(socket, 206,
                 tag + "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(body.size() - 1) + '/' +
                     QByteArray::number(body.size()) + "\r\nContent-Length: " + QByteArray::number(part.size()) + "\r\n",
                 part, true);
        }
        return;
    }
    switch (mode) {
    case Mode::Answer: {
        QPointer<QTcpSocket> alive(socket);
        auto answer = [this, alive, length] {
            const QByteArray tag = ranges && !etag.isEmpty() ? "ETag: " + etag + "\r\n" : QByteArray();
            if (alive)
                Send(alive, status, "Content-Type: text/plain\r\n" + tag + headers + length, body, true);
        };
        if (delay > 0)
            QTimer::singleShot(delay, this, answer);
        else
            answer();
        break;
    }
    case Mode::NeverAnswer:
        break;
    case Mode::Trickle: {
        Send(socket, 200, "Content-Length: 1000000\r\n", {}, false);
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write("e"); });
        timer->start(100);
        break;
    }
    case Mode::Slow: {
        // The whole body, announced, in pieces of `piece` bytes every `delay` milliseconds.
        Send(socket, status, length, {}, false);
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
            socket->write(body.mid(*sent, piece));
            *sent += piece;
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(std::max(delay, 1));
        break;
    }
    case Mode::BrokenTransfer:
        Send(socket, status, "Content-Length: " + QByteArray::number(body.size() + 100) + "\r\n", body, true);
        break;
    }
}
