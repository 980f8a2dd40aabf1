// The HTTP client without a window: the refresh of a copy by range against every kind of answer,
// the rules of the range question and answer, and a server certificate that is not trusted.

#include "common/copy_validator.h"
#include "tests/support/http_server.h"
#include "transfer/http_client.h"
#include "transfer/range.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvex;
using namespace korvex::transfer;

namespace {

// A file that cannot be opened gives the text "<missing>", so a comparison tells it from an empty
// file, whose content is an empty array.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed check in here ends only this helper: the test is marked as failed, but its slot runs
// on. The file is opened without the Text flag, so the CRLF ends are written as they stand.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Record i is 77 bytes plus the digits of i, CRLF included: 78 for 0 to 9, 79 for 10 to 99, 80 for
// 100 to 999. The text depends on i alone, so Records(0, 300) + Records(300, 50) equals Records(0,
// 350), just as a file grows by appending.
QByteArray Records(int first, int count)
{
    QByteArray bytes;
    for (int i = first; i < first + count; ++i)
        bytes += "e,2021/2022,4,Tanulo " + QByteArray::number(i) + ",2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18\r\n";
    return bytes;
}

// One answer of the test server: status line, headers and body exactly as written.
QByteArray Answer(const QByteArray& statusLine, const QByteArray& headers, const QByteArray& body, qint64 contentLength = -1)
{
    // A contentLength of 0 or more replaces the body's size, so an answer can promise more than it
    // sends. With Connection: close, a second request needs a new connection.
    return "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " +
           QByteArray::number(contentLength < 0 ? body.size() : contentLength) + "\r\nConnection: close\r\n\r\n" + body;
}

const THttpClient::TimeLimits kShortLimits{2000, 4000};

QString Fixture(const char* name)
{
    return QStringLiteral(KORVEX_SOURCE_DIR "/tests/fixtures/tls/") + QLatin1String(name);
}

}  // namespace

// Qt Test runs initTestCase first; a slot with a partner named _data then runs once for each row
// the partner adds, on the same object. A failed check returns from the slot at once, so anything
// that must be undone is undone before the checks.
class TestTransferProtocol : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Downloads ask the system's proxy settings, which on Linux come from these variables; a
        // proxy set there could receive the requests meant for the local test server. Both
        // spellings go, as variable names are case-sensitive on Linux.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
    }

    // Where a refresh starts: at least the last whole line and kMinOverlap bytes back.
    void rangeStart_data()
    {
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<qint64>("start");  // -1: the whole file is fetched
        // One record is 78 bytes and two are 156, less than kMinOverlap, so going back that far
        // ends at byte 0.
        const QByteArray line = Records(0, 1);
        QTest::newRow("one record: all of it") << line << qint64(0);
        QTest::newRow("two records: all of them, under the least overlap") << Records(0, 2) << qint64(0);
        // 200 records make 15,890 bytes with a last line of 80, so kMinOverlap decides and not the
        // line: the start may fall in the middle of a record.
        const QByteArray many = Records(0, 200);
        QTest::newRow("many records: 4 kB back, to a line's start at most")
            << many << qint64(many.size() - kMinOverlap);
        // The 6 bytes of the unfinished line count toward the overlap, so the start lies 6 bytes
        // later than in the row above.
        QTest::newRow("a last line without its end: the whole line before it too")
            << many + "e,2021" << qint64(many.size() + 6 - kMinOverlap);
        QTest::newRow("no line end at all") << QByteArray("e,abc") << qint64(-1);
        // The last line is 10,002 bytes, more than kMinOverlap, so the start goes back to its
        // first byte, 7,890, where the 100 records end.
        const QByteArray longLast = Records(0, 100) + QByteArray(10000, 'x') + "\r\n";
        QTest::newRow("a last line longer than the least overlap") << longLast << qint64(Records(0, 100).size());
    }
    void rangeStart()
    {
        QFETCH(QByteArray, copy);
        QFETCH(qint64, start);
        // Cut as DownloadToFile cuts it: RangeStart sees the last kMaxTail bytes at most, but gets
        // the size of the whole copy and answers with an offset in the file.
        const QByteArray tail = copy.right(kMaxTail);
        const std::optional<qint64> got = RangeStart(tail, copy.size());
        QCOMPARE(got.value_or(-1), start);
        if (got) {
            // The overlap holds the copy's last whole line.
            const QByteArray overlap = copy.mid(*got);
            // The last whole line begins just after the line end that comes before lastEnd. In a
            // copy of one line that search gives -1, and the added 1 makes the start 0.
            const qsizetype lastEnd = copy.lastIndexOf('\n');
            const qsizetype lineStart = copy.lastIndexOf('\n', lastEnd - 1) + 1;
            QVERIFY(*got <= lineStart);
            QVERIFY(overlap.size() >= std::min<qint64>(copy.size(), kMinOverlap));
        }
        // A tail that does not reach the last whole line's start: the whole file.
        QVERIFY(!RangeStart(QByteArray(100, 'x') + "\r\n", 5000).has_value());
    }

    void contentRange_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("parsed");  // "first-last/total", or empty for refused
        QTest::newRow("one range") << QByteArray("bytes 100-199/200") << "100-199/200";
        // Both ends are inclusive, so 0-0/1 is a whole file of one byte. For the same reason
        // 0-10/10 is refused below: the last byte of ten is number 9.
        QTest::newRow("spaces around") << QByteArray("  bytes 0-0/1 ") << "0-0/1";
        QTest::newRow("unknown total") << QByteArray("bytes 0-9/*") << "";
        QTest::newRow("416 form") << QByteArray("bytes */200") << "";
        QTest::newRow("other unit") << QByteArray("items 0-9/10") << "";
        QTest::newRow("last before first") << QByteArray("bytes 9-0/10") << "";
        QTest::newRow("last past the total") << QByteArray("bytes 0-10/10") << "";
        QTest::newRow("two ranges") << QByteArray("bytes 0-1/10, 4-5/10") << "";
        QTest::newRow("a sign") << QByteArray("bytes -1-5/10") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void contentRange()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, parsed);
        const auto range = ParseContentRange(header);
        // A refused header becomes a null QString, which compares equal to the empty text in the
        // row.
        QCOMPARE(range ? QStringLiteral("%1-%2/%3").arg(range->first).arg(range->last).arg(range->total) : QString(), parsed);
    }

    // The validator beside a copy counts only for a copy of its size; only strong tags are kept.
    void validatorFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("korvex.dob.etag"));
        QVERIFY(WriteValidator(path, "\"65a1-5f3\"", 1523));
        QCOMPARE(ReadValidator(path, 1523), QByteArray("\"65a1-5f3\""));
        QCOMPARE(ReadValidator(path, 1524), QByteArray());
        // True here does not mean stored: the weak tag is not written, and the file with the
        // earlier strong tag is gone, so no stale tag stays beside a newer copy.
        QVERIFY(WriteValidator(path, "W/\"weak\"", 10));
        QVERIFY(!QFile::exists(path));
        QVERIFY(WriteValidator(path, "\"a\"", 10));
        QVERIFY(WriteValidator(path, QByteArray(), 10));
        QVERIFY(!QFile::exists(path));
        // Written by hand, because this tag is broken by a line end. What is read back goes into
        // the If-None-Match header of a request, where a line end would begin another header.
        WriteAll(path, "\"a\r\nb\"\n10\n");
        QCOMPARE(ReadValidator(path, 10), QByteArray());
    }

    // The refresh against every kind of answer to its range question. The earlier copy is 300
    // records; the server's file is that and 50 more. Whatever the answer, the file written is
    // the server's file or the download failed and wrote nothing: never a spliced file.
    void refreshAnswers_data()
    {
        // The text picks the branch in the server's handler below, and three of the texts also set
        // sameSize, so a new row needs its own branch there.
        QTest::addColumn<QString>("answer");  // how the server answers the range question
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("joined");
        // Two requests mean that the answer to the range question was refused and the whole file
        // was then fetched without a range.
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("shorter");  // the server's file became shorter than the copy
        QTest::newRow("206 as asked") << "206" << true << true << 1 << false;
        QTest::newRow("206, nothing new past the copy") << "206 nothing new" << true << true << 1 << false;
        QTest::newRow("304, nothing changed") << "304" << true << true << 1 << false;
        QTest::newRow("206 of the copy's size with another tag") << "206 same size, other tag" << true << false << 2 << false;
        QTest::newRow("200 with the whole file") << "200" << true << false << 1 << false;
        QTest::newRow("206 for another range") << "206 other start" << true << false << 2 << false;
        QTest::newRow("206 body shorter than its Content-Range") << "206 short body" << true << false << 2 << false;
        QTest::newRow("206 body longer than its Content-Range") << "206 long body" << true << false << 2 << false;
        QTest::newRow("206 not to the end of the file") << "206 not to the end" << true << false << 2 << false;
        QTest::newRow("206 without Content-Range") << "206 no range" << true << false << 2 << false;
        QTest::newRow("Content-Range total smaller than the copy") << "206 total smaller" << true << false << 2 << true;
        QTest::newRow("multipart answer") << "206 multipart" << true << false << 2 << false;
        QTest::newRow("206 compressed") << "206 gzip" << true << false << 2 << false;
        QTest::newRow("overlap differs") << "206 other overlap" << true << false << 2 << false;
        QTest::newRow("416: the file became shorter") << "416" << true << false << 2 << true;
        // The headers promise the overlap and 4,000 new bytes, but only the first 2,000 of the new
        // ones are sent. A broken connection is a failure and not a refused range, so no second
        // request follows.
        QTest::newRow("connection cut in the new bytes") << "206 cut" << false << false << 1 << false;
        QTest::newRow("error status") << "500" << false << false << 1 << false;
    }
    void refreshAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, done);
        QFETCH(bool, joined);
        QFETCH(int, requests);
        QFETCH(bool, shorter);
        QTemporaryDir folder;
        const QByteArray earlier = Records(0, 300);
        const bool sameSize = answer == "206 nothing new" || answer == "304" || answer == "206 same size, other tag";
        // The server's file is 20 records (1,570 bytes) when it shrank, the copy's own bytes when
        // the size stays, or else the copy and 50 records more: 27,890 bytes against 23,890.
        QByteArray served = shorter ? Records(0, 20) : sameSize ? earlier : earlier + Records(300, 50);
        // Byte 100 lies far before the overlap, so the overlap still matches and only the tag can
        // tell that the file was rewritten.
        if (answer == "206 same size, other tag")
            served[100] = served[100] == '1' ? '2' : '1';
        const QString earlierPath = folder.filePath(QStringLiteral("korvex_backup.dob"));
        const QString path = folder.filePath(QStringLiteral("korvex.dob"));
        WriteAll(earlierPath, earlier);
        // The same calculation as in DownloadToFile, so the server and the checks know where the
        // question must start. 300 whole records have line ends, so there is a value to
        // dereference.
        const qint64 start = *RangeStart(earlier.right(kMaxTail), earlier.size());

        TestHttpServer server;
        server.handler = [&](QTcpSocket* socket, const TestHttpServer::Request& request) {
            // A request without Range is the plain download after a refusal. Its own tag "full"
            // later shows that the validator came from this answer.
            if (request.header("Range").isEmpty()) {
                socket->write(Answer("200 OK", "ETag: \"full\"\r\n", served));
                socket->disconnectFromHost();
                return;
            }
            const QByteArray part = served.mid(start);
            const QByteArray total = QByteArray::number(served.size());
            auto range = [&](qint64 first, qint64 last, const QByteArray& of) {
                return "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + of + "\r\n";
            };
            const QByteArray asked = range(start, served.size() - 1, total);
            QByteArray bytes;
            if (answer == "206")
                bytes = Answer("206 Partial Content", "ETag: \"new\"\r\n" + asked, part);
            else if (answer == "206 nothing new")
                bytes = Answer("206 Partial Content", "ETag: \"old\"\r\n" + asked, part);
            else if (answer == "206 same size, other tag")
                bytes = Answer("206 Partial Content", "ETag: \"other\"\r\n" + asked, part);
            else if (answer == "304")
                bytes = "HTTP/1.1 304 Not Modified\r\nETag: \"old\"\r\nConnection: close\r\n\r\n";
            else if (answer == "200")
                bytes = Answer("200 OK", "ETag: \"new\"\r\n", served);
            else if (answer == "206 other start")
                bytes = Answer("206 Partial Content", range(start + 1, served.size() - 1, total), served.mid(start + 1));
            else if (answer == "206 short body")
                bytes = Answer("206 Partial Content", asked, part.chopped(10));
            else if (answer == "206 long body")
                bytes = Answer("206 Partial Content", asked, part + "e,extra\r\n");
            else if (answer == "206 not to the end")
                bytes = Answer("206 Partial Content", range(start, served.size() - 2, total), part.chopped(1));
            else if (answer == "206 no range")
                bytes = Answer("206 Partial Content", {}, part);
            else if (answer == "206 total smaller")
                bytes = Answer("206 Partial Content", range(start, earlier.size() - 2, QByteArray::number(earlier.size() - 1)),
                               earlier.mid(start, earlier.size() - 1 - start));
            else if (answer == "206 multipart")
                bytes = Answer("206 Partial Content", "Content-Type: multipart/byteranges; boundary=X\r\n",
                               "--X\r\n" + asked + "\r\n" + part + "\r\n--X--\r\n");
            else if (answer == "206 gzip")
                bytes = Answer("206 Partial Content", "Content-Encoding: gzip\r\n" + asked, part);
            else if (answer == "206 other overlap") {
                // One byte near the start of the overlap changes, while the length and the
                // Content-Range stay right, so only the comparison with the copy can find it.
                QByteArray other = part;
                other[10] = other[10] == '1' ? '2' : '1';
                bytes = Answer("206 Partial Content", asked, other);
            } else if (answer == "416")
                bytes = Answer("416 Range Not Satisfiable", "Content-Range: bytes */" + total + "\r\n", {});
            else if (answer == "206 cut")
                bytes = Answer("206 Partial Content", asked, part.left(earlier.size() - start + (served.size() - earlier.size()) / 2), part.size());
            else if (answer == "500")
                bytes = Answer("500 Internal Server Error", {}, "<html>hiba</html>");
            socket->write(bytes);
            socket->disconnectFromHost();
        };
        THttpClient client(nullptr);
        client.SetTimeLimits(kShortLimits);
        const THttpClient::Download result =
            client.DownloadToFile(QUrl(server.url() + QStringLiteral("korvex.dob")), path, nullptr, {}, {earlierPath, "\"old\""});
        // A cut answer may also be taken by Qt as ended, or sent again: then it ends in the whole file.
        if (answer == "206 cut" && result == THttpClient::Download::Done) {
            QCOMPARE(ReadAll(path), served);
            QVERIFY(!client.LastReport().joined);
            return;
        }
        QVERIFY2((result == THttpClient::Download::Done) == done,
                 qPrintable(QStringLiteral("%1 requests, %2").arg(server.requests.size()).arg(client.LastError())));
        // A failed download reports joined as false too, even when the overlap had already been
        // matched before the connection was cut.
        QCOMPARE(client.LastReport().joined, joined);
        QCOMPARE(int(server.requests.size()), requests);
        QCOMPARE(client.LastReport().requests, requests);
        // The question: the bytes from the start of the overlap on, with the copy's tag.
        QCOMPARE(server.requests[0].header("Range"), "bytes=" + QByteArray::number(start) + '-');
        QCOMPARE(server.requests[0].header("If-None-Match"), QByteArray("\"old\""));
        QVERIFY(server.requests[0].head.toLower().indexOf("if-range") < 0);
        QCOMPARE(server.requests[0].header("Accept-Encoding"), QByteArray("identity"));
        if (requests == 2)
            QVERIFY(server.requests[1].header("Range").isEmpty());
        if (done) {
            QCOMPARE(ReadAll(path), served);
            // The tag names the answer the file came from: "full" for the second request, "old"
            // for the unchanged file, "new" for a first answer with new content.
            QCOMPARE(client.LastReport().validator, requests == 2 ? QByteArray("\"full\"") : answer == "304" || answer == "206 nothing new" ? QByteArray("\"old\"") : QByteArray("\"new\""));
        } else {
            QVERIFY(!QFile::exists(path));
        }
        QCOMPARE(ReadAll(earlierPath), earlier);
        // The copy and the new file, or the copy alone: no temporary file of the save may stay
        // behind, after a failure either.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), done ? 2 : 1);
        // A joined answer moved the new bytes and the overlap only.
        if (joined)
            QCOMPARE(client.LastReport().received, answer == "304" ? 0 : served.size() - start);
    }

    // A copy without a validator asks without If-None-Match; a weak tag is not sent either.
    void refreshWithoutValidator()
    {
        for (const QByteArray& validator : {QByteArray(), QByteArray("W/\"weak\"")}) {
            QTemporaryDir folder;
            // Ten records are 780 bytes, less than kMinOverlap, so the question starts at byte 0
            // and the whole copy is compared as the overlap.
            const QByteArray earlier = Records(0, 10);
            WriteAll(folder.filePath(QStringLiteral("old")), earlier);
            TestHttpServer server;
            server.ranges = true;
            server.body = earlier + Records(10, 5);
            THttpClient client(nullptr);
            client.SetTimeLimits(kShortLimits);
            QCOMPARE(client.DownloadToFile(QUrl(server.url() + QStringLiteral("korvex.dob")), folder.filePath(QStringLiteral("new")), nullptr,
                                           {}, {folder.filePath(QStringLiteral("old")), validator}),
                     THttpClient::Download::Done);
            // Joining does not depend on a tag: a fitting Content-Range and an equal overlap are
            // enough.
            QVERIFY(client.LastReport().joined);
            QCOMPARE(server.requests.size(), 1);
            QVERIFY(server.requests[0].head.toLower().indexOf("if-none-match") < 0);
            QCOMPARE(ReadAll(folder.filePath(QStringLiteral("new"))), server.body);
        }
    }

    // A server whose certificate is not trusted: the download and the post fail before anything
    // is sent, and tell which server and why. The school's authority is trusted, as it is on a
    // PC where it was installed.
    void untrustedCertificate_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("reason");  // empty: trusted
        QTest::newRow("trusted") << "trusted.pem" << "";
        QTest::newRow("unknown issuer") << "unknown-issuer.pem" << "unknown issuer";
        QTest::newRow("expired") << "expired.pem" << "expired";
        QTest::newRow("another name") << "other-name.pem" << "other name";
    }
    void untrustedCertificate()
    {
#ifdef Q_OS_WIN
        QSKIP("The test's own TLS server needs Schannel's server side, which Wine lacks; the reasons are told on Debian.");
#endif
        QFETCH(QString, certificate);
        QFETCH(QString, reason);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        const QSslConfiguration before = tls;
        // The authority joins those already in the default configuration, which requests without a
        // configuration of their own use. That default holds for the whole process.
        tls.addCaCertificates(QSslCertificate::fromPath(Fixture("school-ca.pem")));
        QSslConfiguration::setDefaultConfiguration(tls);
        QTemporaryDir folder;
        TestHttpServer server(true);
        server.certificatePem = ReadAll(Fixture(certificate.toLatin1().constData()));
        server.body = Records(0, 2);
        THttpClient client(nullptr);
        client.SetTimeLimits(kShortLimits);
        const QString path = folder.filePath(QStringLiteral("korvex.dob"));
        const THttpClient::Download result = client.DownloadToFile(QUrl(server.url() + QStringLiteral("korvex.dob")), path);
        const bool posted = client.PostForm(QUrl(server.url() + QStringLiteral("korvex.php")), "korvex=x");
        // Put back before the first check: a failed check returns from the slot and would leave
        // the authority trusted for the rows that follow.
        QSslConfiguration::setDefaultConfiguration(before);
        if (reason.isEmpty()) {
            QCOMPARE(result, THttpClient::Download::Done);
            QVERIFY(posted);
            QVERIFY(!client.CertificateProblem());
            return;
        }
        QCOMPARE(result, THttpClient::Download::Untrusted);
        QVERIFY(!posted);
        // The TLS handshake comes before any HTTP, so the server must not have seen even a request
        // line.
        QVERIFY(server.requests.isEmpty());
        QVERIFY(!QFile::exists(path));
        // This is the finding of PostForm, which ran last and cleared what the download had left;
        // the download's own finding shows in its Untrusted result.
        const auto problem = client.CertificateProblem();
        QVERIFY(problem);
        QCOMPARE(problem->server, THttpClient::ServerOf(QUrl(server.url())));
        // Each flag is compared both ways, so a certificate with one defect must not be reported
        // with another as well.
        QCOMPARE(problem->unknownIssuer, reason == QLatin1String("unknown issuer"));
        QCOMPARE(problem->expired, reason == QLatin1String("expired"));
        QCOMPARE(problem->otherName, reason == QLatin1String("other name"));
        if (problem->otherName)
            QCOMPARE(problem->names, QStringList{QStringLiteral("korvex.masik-iskola.example")});
    }
};

QTEST_GUILESS_MAIN(TestTransferProtocol)
#include "test_transfer_protocol.moc"
