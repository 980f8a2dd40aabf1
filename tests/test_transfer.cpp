// The post to the central server, the download of the central database and the upload list,
// against test HTTP servers and proxies on 127.0.0.1.

#include "transfer/http_client.h"
#include "config/settings_file.h"
#include "results/record.h"
#include "shell/record_rows_model.h"
#include "common/clock.h"
#include "shell/uMain.h"
#include "shell/uServerLogin.h"
#include "tests/support/http_server.h"
#include "tests/support/system.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStyle>
#include <QTableView>

using namespace korvex;

namespace {

// Message texts are compared whole against what ModalAnswerer recorded, so a change of a single
// character or line break in the program's wording fails the tests that use them.
const QString kSendSucceeded = QStringLiteral("Az adatokat sikeresen továbbítottuk.");
// This is the general failure text. A 4xx answer gets one more line after it, which postOutcome
// adds for its 404 row; an untrusted certificate gives a different text altogether.
const QString kSendFailed = QStringLiteral(
    "Az adatokat nem tudtuk elküldeni.\n\nLehetséges hibák:\n - Nincs internet kapcsolat?\n"
    " - Nem érhető el a központi szerver, karbantartás?\n\n"
    "(Az adatok a helyi gépen mentésre kerültek, de mielőbb szóljon a program készítőjének.)");
const QString kDownloadFailed = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\n\nLehetséges hibák:\n - Nincs internet kapcsolat?\n"
    " - Nem érhető el a központi szerver, karbantartás?\n\n(Esetleg próbálja meg később.)");

// The download's messages when the server wants a login.
const QString kLoginRefused = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\n\nA központi szerver nem fogadta el a bejelentkezést: hibás felhasználónév vagy jelszó.\n\n"
    "(A tanárok felhasználónevét és jelszavát a központi szerver rendszergazdája adja meg.)");
const QString kLoginInClear = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\n\nA központi szerver bejelentkezést kér, de a kapcsolat nem titkosított (http://).\n"
    "Felhasználónevet és jelszót a program csak HTTPS-kapcsolaton küld, ezért nem küldött semmit.\n\n"
    "(A beállításokban a központi szerver címe https:// kezdetű legyen.)");
const QString kLoginNoScheme = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\n\nA központi szerver bejelentkezést kér, de nem mondja meg, milyen módon\n"
    "(a válaszában nincs WWW-Authenticate fejléc). A program nem küldött semmit.\n\n"
    "(Szóljon a központi szerver rendszergazdájának.)");
// The %1 takes the scheme names from the challenges, joined with a comma and a space when there
// are several, as in "Digest, Negotiate".
const QString kLoginUnknownScheme = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\n\nA központi szerver olyan bejelentkezést kér (%1), amelyet a program nem ismer;\n"
    "a program a felhasználónévvel és jelszóval való (Basic) bejelentkezést ismeri.\nA program nem küldött semmit.\n\n"
    "(Szóljon a központi szerver rendszergazdájának.)");

// The sample record has 16 comma-separated fields and is 75 characters long without a line end.
// Its slash, commas and space each need encoding in the post body.
const QString kRecord = QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");
// This is kRecord as one form field: the prefix "korvex=" is followed by the value with "," as
// %2C, "/" as %2F and the space as "+". The prefix is 7 bytes, which formEncoding_data cuts off to
// get the bare value.
const QByteArray kRecordBody =
    "korvex=e%2C2021%2F2022%2C4%2CAaa+Bbb%2C2012.05.03.%2C12345678901%2C40%2C35%2C38%2C30%2C33%2C30%2C25%2C20%2C22%2C18";

// Short time limits, so that a silent server fails the test quickly.
const THttpClient::TimeLimits kShortLimits{1000, 2000};

// Database copies: a valid one starts with a record.
const QByteArray kOldDatabase = "e,2020/2021,3,Old Copy,2011.01.01.,11111111111,1,1,1,1,1,1,1,1,1,1\r\n";
// The new copy is 145 bytes (68 + 77) against 68 for the old one, so the two cannot be confused in
// a comparison. It starts with "v," and the old one with "e,", so between them both accepted
// record starts are used.
const QByteArray kNewDatabase = "v,2021/2022,4,New Copy,2012.05.03.,22222222222,2,2,2,2,2,2,2,2,2,2\r\n"
                                "e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18\r\n";

QString File(const TempFolder& folder, const char* name)
{
    // The path is built from the test's own temporary folder. The window is never handed this
    // path, yet the tests find its files there.
    return folder.file(QLatin1String(name));
}

// Ctrl+F12, the administrator name and a command word, key by key.
QStringList Rows(const TfrmKORVEX& w)
{
    // The rows are read from the model behind the grid, in display order. An empty list still has
    // one row, so the result is then a list with one empty string and not an empty list.
    QStringList rows;
    for (int row = 0; row < w.sgTransmitterRows->rowCount(); ++row)
        rows << w.sgTransmitterRows->RowText(row);
    return rows;
}

}  // namespace

// The tests that drive a window share one shape: a TempFolder, files put into it, a
// TestHttpServer, then the TfrmKORVEX, and a ModalAnswerer before the call that may open a dialog.
// Sending and downloading block until they are done, so the answerer has to be in place
// beforehand, and the server's recorded requests and the folder's files can be checked directly
// afterwards. Data-driven tests take their rows from the slot of the same name ending in _data.
class TestTransfer : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test. Both spellings of each variable are removed,
    // because a proxy set on the developer's machine would otherwise receive the downloads meant
    // for the test server.
    void initTestCase()
    {
        // The download follows the system's proxy settings: none unless a test sets one.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
    }
    // Qt Test runs this after each test function and data row, also when a check failed and
    // returned early, so a proxy variable left behind by one test cannot redirect the next one's
    // download.
    void cleanup() { qunsetenv("http_proxy"); }

    // --- The post ----------------------------------------------------------------------------------

    void formEncoding_data()
    {
        // The value goes in as text and comes out as bytes, because the encoding has to settle on
        // UTF-8 before it escapes anything.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        // mid(7) drops the field name and the equals sign "korvex=", which FormUrlEncode does not
        // produce.
        QTest::newRow("the example record") << kRecord << kRecordBody.mid(7);
        // Accented letters are escaped byte by byte from their UTF-8 form: "á" becomes %C3%A1 and
        // not the single Latin-1 byte %E1, although the results file on disk holds Latin-1.
        QTest::newRow("accented name") << "Kovács Éva" << QByteArray("Kov%C3%A1cs+%C3%89va");
        // Form encoding leaves letters, digits and the four signs "*", "-", "." and "_" as they
        // are; a general percent encoder would escape the asterisk.
        QTest::newRow("kept signs") << "AZaz09*-._" << QByteArray("AZaz09*-._");
        // The tilde is escaped here although ordinary URL encoding keeps it. A literal plus has to
        // become %2B, because a bare "+" stands for a space in a form body.
        QTest::newRow("other signs") << "~+%&=/\r\n" << QByteArray("%7E%2B%25%26%3D%2F%0D%0A");
        // This character is a surrogate pair in a QString. It has to come out as one four-byte
        // UTF-8 sequence, not as two separately encoded halves.
        QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray("%F0%9F%98%80");
        QTest::newRow("empty") << "" << QByteArray();
    }
    void formEncoding()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(FormUrlEncode(value), encoded);
    }

    // The request exactly: POST to ServerURL + "korvex.php", the body, the content type and the
    // two fixed headers.
    void postRequest()
    {
        // The folder comes first so that it exists before the window is built, and it outlives the
        // window because locals are destroyed in reverse order.
        TempFolder folder;
        TestHttpServer server;
        TfrmKORVEX w;
        // The server URL ends with a slash and the page name is appended to it as it stands, which
        // is why the request target below is "/korvex.php".
        w.ServerURL = server.url();
        w.ResultRecord = kRecord;
        // The success message is modal, so SendResultRecord returns after someone has closed it.
        // The answerer must exist before the call, or the test would hang.
        ModalAnswerer answers;
        w.SendResultRecord();
        QCOMPARE(answers.messages, QStringList{kSendSucceeded});
        // One post makes exactly one request: no probing request goes first and nothing is
        // repeated after the success.
        QCOMPARE(server.requests.size(), 1);
        const TestHttpServer::Request& request = server.requests[0];
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/korvex.php"));
        QCOMPARE(request.body, kRecordBody);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("Accept"), QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
        // The length is that of the encoded body, not of the record: every comma of the record
        // counts as three bytes.
        QCOMPARE(request.header("Content-Length"), QByteArray::number(kRecordBody.size()));
        // No proxy was set on the client, so no proxy login may appear in a request that goes
        // straight to the server.
        QVERIFY(request.header("Proxy-Authorization").isEmpty());
    }

    // The school's posting key from its settings file goes with the post as Korvex-Key; without a
    // key no such header; over plain HTTP to another machine (here through the settings' proxy)
    // the key stays at home.
    void postingKey_data()
    {
        // The column "sent" holds the expected header value; an empty one means that the header
        // must be absent.
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("throughProxy");
        QTest::addColumn<QByteArray>("sent");
        const QByteArray key = "Ab3dEf6hIj9lMn2pQr5tUv8xYz1B4C7D";
        QTest::newRow("a key, to this machine") << true << false << key;
        QTest::newRow("no key") << false << false << QByteArray();
        // The key is configured in this row too, so its absence from the request comes from the
        // address and the missing encryption, not from the settings.
        QTest::newRow("a key, plain HTTP to another machine") << true << true << QByteArray();
    }
    void postingKey()
    {
        QFETCH(bool, withKey);
        QFETCH(bool, throughProxy);
        QFETCH(QByteArray, sent);
        TempFolder folder;
        const QString key = QStringLiteral("Ab3dEf6hIj9lMn2pQr5tUv8xYz1B4C7D");
        // The settings file has to be written before the window is constructed: the key is
        // compared right after construction, with no separate load call in between.
        if (withKey)
            WriteFile(folder.file(QStringLiteral("korvex.ini")),
                      "\r\n[KORVEX Posting Key]\r\nKey=" + EncodeSetting(key).toLatin1() + "\r\n\r\n");
        TestHttpServer server;
        TfrmKORVEX w;
        // This checks the reading of the settings on its own, so a key that was not loaded is not
        // mistaken for a key that was held back.
        QCOMPARE(w.PostingKey, withKey ? key : QString());
        // Names under .invalid never resolve, so the request can only arrive by way of the proxy.
        // The client sees a foreign host over plain HTTP, although the bytes really stay on
        // 127.0.0.1.
        w.ServerURL = throughProxy ? QStringLiteral("http://korvex.invalid/iskola/031234/") : server.url();
        if (throughProxy)
            w.httpKORVEX->SetProxy(QStringLiteral("127.0.0.1"), server.serverPort(), {}, {});
        w.ResultRecord = kRecord;
        ModalAnswerer answers;
        w.SendResultRecord();
        // Holding back the key does not stop the post. The record is still delivered and reported
        // as sent in all three rows.
        QCOMPARE(answers.messages, QStringList{kSendSucceeded});
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].header("Korvex-Key"), sent);
        // An empty result of header() would also fit a header sent with an empty value. Searching
        // the raw head proves that the name does not occur at all.
        QCOMPARE(server.requests[0].head.contains("Korvex-Key"), !sent.isEmpty());
        QCOMPARE(server.requests[0].body, kRecordBody);
    }

    // Every failure gives the failure message, within the time limit; a slow answer inside the
    // limit is a success.
    void postOutcome_data()
    {
        // The mode is stored as an int because QFETCH needs a type known to Qt's meta-type system;
        // postOutcome casts it back to the enum.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delay");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("sent");
        using M = TestHttpServer::Mode;
        QTest::newRow("200") << int(M::Answer) << 200 << 0 << true << true;
        // 300 ms is well below both values of kShortLimits, so a delay of this size must not be
        // taken for a dead server.
        QTest::newRow("slow but in time") << int(M::Answer) << 200 << 300 << true << true;
        QTest::newRow("500") << int(M::Answer) << 500 << 0 << true << false;
        QTest::newRow("404") << int(M::Answer) << 404 << 0 << true << false;
        // A redirect counts as a failure and is not followed: postOutcome expects one request in
        // this row, so the record is not posted to a second address.
        QTest::newRow("redirect") << int(M::Answer) << 302 << 0 << true << false;
        QTest::newRow("nobody listening") << int(M::Answer) << 200 << 0 << false << false;
        QTest::newRow("never answers") << int(M::NeverAnswer) << 200 << 0 << true << false;
        // This server keeps sending, so a limit on silence alone might never strike. The row needs
        // a limit on the whole exchange.
        QTest::newRow("answers a byte at a time") << int(M::Trickle) << 200 << 0 << true << false;
        // The status is 200, but the answer breaks off. A good status line is therefore not enough
        // to report success.
        QTest::newRow("cut short") << int(M::BrokenTransfer) << 200 << 0 << true << false;
    }
    void postOutcome()
    {
        QFETCH(int, mode);
        QFETCH(int, status);
        QFETCH(int, delay);
        QFETCH(bool, listening);
        QFETCH(bool, sent);
        TempFolder folder;
        TestHttpServer server;
        server.mode = TestHttpServer::Mode(mode);
        server.status = status;
        server.delay = delay;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        // The server listens from its construction, so url() is taken first, while the port is
        // known. Closing it afterwards leaves an address where the connection fails.
        if (!listening)
            server.close();
        // The limits are set before the send. With them the silent rows end after about two
        // seconds.
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        w.ResultRecord = kRecord;
        ModalAnswerer answers;
        // The clock starts after the setup, so the bound covers the send itself and the closing of
        // its message.
        QElapsedTimer clock;
        clock.start();
        w.SendResultRecord();
        // Bounded by the time limit (2 s), with a wide margin for a busy machine.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        // A refusal of the server (4xx) is followed by its reason: here the answer's "OK".
        const QString refused = status == 404 ? QStringLiteral("\nA központi szerver visszautasította az adatokat: OK") : QString();
        QCOMPARE(answers.messages, QStringList{sent ? kSendSucceeded : kSendFailed + refused});
        // A failed post is not repeated by itself: a second try after a lost answer could store
        // the record twice. With the server closed there is nothing to count.
        if (listening)
            QCOMPARE(server.requests.size(), 1);
    }

    // The proxy of the settings, with basic authentication; a wrong password fails.
    void postThroughProxy_data()
    {
        // Both passwords contain a colon. In basic authentication the first colon ends the user
        // name, so "tanar:titok:1" means the user "tanar" with the password "titok:1".
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("sent");
        QTest::newRow("right password") << "titok:1" << true;
        QTest::newRow("wrong password") << "titok:2" << false;
    }
    void postThroughProxy()
    {
        QFETCH(QString, password);
        QFETCH(bool, sent);
        TempFolder folder;
        TestHttpServer proxy;
        // The proxy compares the login as one string, user and password joined by a colon.
        proxy.proxyCredentials = "tanar:titok:1";
        TfrmKORVEX w;
        // The server's name is never looked up: only the proxy knows it.
        w.ServerURL = QStringLiteral("http://korvex.invalid/iskola/");
        w.httpKORVEX->SetProxy(QStringLiteral("127.0.0.1"), proxy.serverPort(), QStringLiteral("tanar"), password);
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        w.ResultRecord = kRecord;
        ModalAnswerer answers;
        w.SendResultRecord();
        QCOMPARE(answers.messages, QStringList{sent ? kSendSucceeded : kSendFailed});
        // The challenge count has only a lower bound, because how often the network layer tries a
        // refused login before giving up is not fixed here.
        QVERIFY(proxy.challenges >= 1);
        // Requests that the proxy turned away are not in this list, so a wrong password leaves it
        // empty however often the client tried.
        QCOMPARE(proxy.requests.size(), sent ? 1 : 0);
        if (sent) {
            // A request through an HTTP proxy names the whole URL in its first line, while a
            // direct one carries just the path. The full form proves that the proxy was really
            // used.
            QCOMPARE(proxy.requests[0].target, QByteArray("http://korvex.invalid/iskola/korvex.php"));
            QCOMPARE(proxy.requests[0].header("Proxy-Authorization"), "Basic " + QByteArray("tanar:titok:1").toBase64());
            QCOMPARE(proxy.requests[0].body, kRecordBody);
        }
    }

    // An https server whose certificate nobody vouches for is refused, and the message says so
    // (not the general one, which would send the technician to the network).
    void httpsCertificateIsVerified()
    {
        TempFolder folder;
        // The argument makes the test server speak TLS, and its url() then starts with https.
        TestHttpServer server(true);
        TfrmKORVEX w;
        w.ServerURL = server.url();
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        w.ResultRecord = kRecord;
        ModalAnswerer answers;
        w.SendResultRecord();
        QCOMPARE(answers.messages.size(), 1);
        // The certificate is judged during the TLS handshake, before any HTTP is sent. A recorded
        // request would mean that the record had left for an unverified server.
        QVERIFY(server.requests.isEmpty());
#ifdef Q_OS_WIN
        QSKIP("The test's own TLS server needs Schannel's server side, which Wine lacks; the message is told on Debian.");
#endif
        // chopped(1) removes the final slash of the URL, because the message names the server
        // without it. The check covers the start of the text; untrustedCertificateMessages
        // compares the whole.
        QVERIFY2(answers.messages[0].startsWith(QStringLiteral("Az adatokat nem tudtuk elküldeni.\n\nA központi szerver (%1) tanúsítványa nem megbízható:\n"
                                                                " - a tanúsítvány kiadóját ez a gép nem ismeri\n").arg(server.url().chopped(1))),
                 qPrintable(answers.messages[0]));
        QVERIFY(server.requests.isEmpty());
    }

    // --- The download ------------------------------------------------------------------------------

    void download_data()
    {
        // A dash stands for a missing file, because an empty byte array would mean a file that
        // exists with no content.
        QTest::addColumn<QByteArray>("oldCopy");    // "-" for none
        QTest::addColumn<QByteArray>("oldBackup");  // "-" for none
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QByteArray>("copy");    // "-" for none
        QTest::addColumn<QByteArray>("backup");  // "-" for none
        using M = TestHttpServer::Mode;
        const QByteArray none = "-";
        // These two sizes sit on either side of the limit: a copy of 16 bytes or fewer is not
        // worth keeping as a backup, one of 17 is.
        const QByteArray bytes16(16, 'x'), bytes17(17, 'x');
        QTest::newRow("no copy yet") << none << none << int(M::Answer) << 200 << kNewDatabase << true << false << kNewDatabase << none;
        // The 17 bytes are not a valid database either. Length alone decides whether the earlier
        // copy becomes the backup; its content is not looked at.
        QTest::newRow("17 bytes become the backup") << bytes17 << none << int(M::Answer) << 200 << kNewDatabase << true << false << kNewDatabase << bytes17;
        // The short copy is dropped instead of being moved over the backup, so the older good
        // backup survives the successful download.
        QTest::newRow("16 bytes are deleted") << bytes16 << kOldDatabase << int(M::Answer) << 200 << kNewDatabase << true << false << kNewDatabase << kOldDatabase;
        // Here the failure falls back on the older backup, which becomes the copy again. It is
        // moved and not duplicated, so no backup remains afterwards.
        QTest::newRow("16 bytes deleted, failure restores the older backup")
            << bytes16 << kOldDatabase << int(M::Answer) << 404 << QByteArray("<html>Not Found</html>") << true << true << kOldDatabase << none;
        // Two bytes are enough: validity is judged by the record letter and the comma at the
        // start, not by the number of fields or by a line end.
        QTest::newRow("first line of v and a comma") << kOldDatabase << none << int(M::Answer) << 200 << QByteArray("v,") << true << false << QByteArray("v,") << kOldDatabase;
        // A status of 200 does not make the content valid. A page that starts with "<" is refused,
        // and the copy set aside before comes back.
        QTest::newRow("error page") << kOldDatabase << none << int(M::Answer) << 200 << QByteArray("<html><body>Hiba</body></html>") << true << true << kOldDatabase << none;
        // The mark's three bytes stand before the "v", so the file no longer starts with a record,
        // although a text editor would show it unchanged.
        QTest::newRow("byte order mark") << kOldDatabase << none << int(M::Answer) << 200 << "\xEF\xBB\xBF" + kNewDatabase << true << true << kOldDatabase << none;
        // Blank lines are not skipped in search of a record: the first line itself has to be one.
        QTest::newRow("empty first line") << kOldDatabase << none << int(M::Answer) << 200 << "\r\n" + kNewDatabase << true << true << kOldDatabase << none;
        QTest::newRow("empty file") << kOldDatabase << none << int(M::Answer) << 200 << QByteArray() << true << true << kOldDatabase << none;
        // The letter alone is refused, which makes the comma a real part of the check. This is the
        // counterpart of the accepted "v,".
        QTest::newRow("one character") << kOldDatabase << none << int(M::Answer) << 200 << QByteArray("e") << true << true << kOldDatabase << none;
        // A transfer that ended in an error fails, although its first line looks right.
        QTest::newRow("error status with a record") << kOldDatabase << none << int(M::Answer) << 500 << kNewDatabase << true << true << kOldDatabase << none;
        // What arrived of this file may begin with a valid record, so the check of the first line
        // cannot catch it. The transfer's own error has to.
        QTest::newRow("broken transfer") << kOldDatabase << none << int(M::BrokenTransfer) << 200 << kNewDatabase << true << true << kOldDatabase << none;
        QTest::newRow("never answers") << kOldDatabase << none << int(M::NeverAnswer) << 200 << kNewDatabase << true << true << kOldDatabase << none;
        // Only silence fails a download, not its length: slow but steady, it arrives.
        QTest::newRow("slow but steady") << kOldDatabase << none << int(M::Slow) << 200 << kNewDatabase << true << false << kNewDatabase << kOldDatabase;
        // With neither copy nor backup there is nothing to restore, so the failure leaves the
        // folder empty and not with an empty korvex.dob.
        QTest::newRow("no copy, no connection") << none << none << int(M::Answer) << 200 << kNewDatabase << false << true << none << none;
        // An incomplete file is thrown away even when there is nothing to put in its place, in
        // contrast to the complete but invalid one in the last row.
        QTest::newRow("no copy, broken transfer") << none << none << int(M::BrokenTransfer) << 200 << kNewDatabase << true << true << none << none;
        // Without a backup, an invalid file that arrived whole stays as it came.
        QTest::newRow("no copy, error page") << none << none << int(M::Answer) << 200 << QByteArray("<html></html>") << true << true << QByteArray("<html></html>") << none;
    }
    void download()
    {
        QFETCH(QByteArray, oldCopy);
        QFETCH(QByteArray, oldBackup);
        QFETCH(int, mode);
        QFETCH(int, status);
        QFETCH(QByteArray, served);
        QFETCH(bool, listening);
        QFETCH(bool, failed);
        QFETCH(QByteArray, copy);
        QFETCH(QByteArray, backup);
        TempFolder folder;
        const QString copyPath = File(folder, "korvex.dob");
        const QString backupPath = File(folder, "korvex_backup.dob");
        // The files are laid out before the window exists, as they would be left by an earlier
        // run.
        if (oldCopy != "-")
            WriteFile(copyPath, oldCopy);
        if (oldBackup != "-")
            WriteFile(backupPath, oldBackup);
        TestHttpServer server;
        server.mode = TestHttpServer::Mode(mode);
        server.status = status;
        server.body = served;
        server.delay = 20;  // slow: the whole copy takes longer than a post may
        TfrmKORVEX w;
        // The address is taken while the server still listens; closing it below turns the address
        // into one that nobody answers.
        w.ServerURL = server.url();
        if (!listening)
            server.close();
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        // The window is shown because the test watches whether it stays on top, which it must give
        // up while a message is open so that the message is not hidden behind it.
        ShowWindow(w);
        ModalAnswerer answers;
        // Starting from true makes the later check fail also when the message never opened and the
        // handler did not run.
        bool onTopDuringMessage = true;
        if (failed)
            answers.then([&](QWidget* box) {
                onTopDuringMessage = w.StaysOnTop();
                qobject_cast<QDialog*>(box)->accept();
            });
        QElapsedTimer clock;
        clock.start();
        w.DownloadDatabase();
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(answers.messages, failed ? QStringList{kDownloadFailed} : QStringList{});
        // This applies to the failing rows. In the others no message opens and the flag keeps its
        // starting value.
        QVERIFY(!(failed && onTopDuringMessage));
        // Staying on top has to be back after every outcome, both with and without a message in
        // between.
        QVERIFY(w.StaysOnTop());
        if (listening) {
            // One GET per download, also for failures: neither a broken transfer nor a silent
            // server is tried again.
            QCOMPARE(server.requests.size(), 1);
            QCOMPARE(server.requests[0].method, QByteArray("GET"));
            QCOMPARE(server.requests[0].target, QByteArray("/korvex.dob"));
        }
        // Existence is checked apart from content, since a missing file and an empty one have to
        // be told apart.
        QCOMPARE(QFile::exists(copyPath), copy != "-");
        if (copy != "-")
            QCOMPARE(ReadFile(copyPath), copy);
        QCOMPARE(QFile::exists(backupPath), backup != "-");
        if (backup != "-")
            QCOMPARE(ReadFile(backupPath), backup);
        // Nothing else is left in the folder (no partial download).
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), int(copy != "-") + int(backup != "-"));
    }

    // After two valid downloads in a row the backup holds the first.
    void twoDownloadsInARow()
    {
        TempFolder folder;
        TestHttpServer server;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        // The first download finds an empty folder and so makes no backup. Its 68 bytes are above
        // the 16-byte limit, so the second download keeps them as one.
        server.body = kOldDatabase;
        w.DownloadDatabase();
        server.body = kNewDatabase;
        w.DownloadDatabase();
        QCOMPARE(ReadFile(File(folder, "korvex.dob")), kNewDatabase);
        QCOMPARE(ReadFile(File(folder, "korvex_backup.dob")), kOldDatabase);
        // Both downloads asked the server. The second did not take the existing copy as a reason
        // to skip the request.
        QCOMPARE(server.requests.size(), 2);
    }

    // A refresh asks only for what was added past the copy, with the copy's tag (kept beside it
    // in korvex.dob.etag), and joins it; the backup is the earlier copy as always. The same tag
    // keeps the copy; a file that became shorter comes whole. A copy that is no database is never
    // continued.
    void refreshThroughWindow()
    {
        TempFolder folder;
        const QString copyPath = File(folder, "korvex.dob");
        const QString tagPath = File(folder, "korvex.dob.etag");
        TestHttpServer server;
        // Range requests are switched on here because continuing a copy depends on the server's
        // support for them.
        server.ranges = true;
        server.etag = "\"v1\"";
        QByteArray served;
        // 200 records of 68 bytes make 13600 bytes, well over the 4096 bytes allowed for the
        // overlap below. With a tiny file a partial answer could not be told from a whole one by
        // its size.
        for (int i = 0; i < 200; ++i)
            served += kOldDatabase;
        server.body = served;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        ModalAnswerer answers;
        w.DownloadDatabase();
        QCOMPARE(ReadFile(copyPath), served);
        // There is no copy yet, so there is no offset to continue from and the request must ask
        // for the whole file.
        QVERIFY(server.requests[0].header("Range").isEmpty());
        // The tag file has two lines, the tag with its quotes and the size of the copy it belongs
        // to, here "v1" and 13600. The size ties the tag to one particular copy.
        QCOMPARE(ReadFile(tagPath), "\"v1\"\n" + QByteArray::number(served.size()) + "\n");

        // New records: only they and the overlap come.
        server.body = served + kNewDatabase.repeated(20);
        // The tag changes together with the body, as on a real server. With the old tag the server
        // would answer that nothing is new and the added records would be missed.
        server.etag = "\"v2\"";
        w.DownloadDatabase();
        QCOMPARE(server.requests.size(), 2);
        // The range and the old tag travel in the same request, so one round trip settles whether
        // anything changed and brings the new part if it did.
        QVERIFY(server.requests[1].header("Range").startsWith("bytes="));
        QCOMPARE(server.requests[1].header("If-None-Match"), QByteArray("\"v1\""));
        QVERIFY(w.httpKORVEX->LastReport().joined);
        // The added records are 20 x 145 = 2900 bytes, so the bound is 2900 + 4096 + 200 = 7196.
        // The whole file would be 16500 bytes, so staying below the bound proves that the old part
        // was not fetched again.
        QVERIFY(w.httpKORVEX->LastReport().received < kNewDatabase.size() * 20 + 4096 + 200);
        QCOMPARE(ReadFile(copyPath), server.body);
        // Joining must not write into the only earlier copy: the 13600 bytes from before the
        // refresh are still complete in the backup.
        QCOMPARE(ReadFile(File(folder, "korvex_backup.dob")), served);
        // The tag and the size are both renewed, now "v2" and 16500. A stale size would no longer
        // describe the copy on disk.
        QCOMPARE(ReadFile(tagPath), "\"v2\"\n" + QByteArray::number(server.body.size()) + "\n");

        // Nothing changed: the server says so (304), and the copy stays as it is.
        w.DownloadDatabase();
        QCOMPARE(server.requests.size(), 3);
        // An unchanged file also counts as joined: the existing copy was kept and nothing had to
        // be replaced.
        QVERIFY(w.httpKORVEX->LastReport().joined);
        QCOMPARE(w.httpKORVEX->LastReport().received, 0);
        QCOMPARE(ReadFile(copyPath), server.body);

        // Replaced on the server by a shorter file: past its end (416), then whole.
        server.body = kNewDatabase;
        // The server's file is now 145 bytes while the copy has 16500, so an offset near the end
        // of the copy lies far beyond the new file.
        server.etag = "\"v3\"";
        w.DownloadDatabase();
        // The count goes from 3 to 5 because this one refresh takes two requests, the refused
        // range and then the whole file.
        QCOMPARE(server.requests.size(), 5);
        QVERIFY(!w.httpKORVEX->LastReport().joined);
        QCOMPARE(ReadFile(copyPath), kNewDatabase);
        // No message appeared in any of the four downloads so far. The 416 in between is handled
        // without telling the user.
        QCOMPARE(answers.messages, QStringList());

        // A server without tags: no tag file is kept.
        server.etag.clear();
        // The tag file of the previous download is still there at this point. It has to be
        // removed, because its tag no longer speaks for the new copy.
        w.DownloadDatabase();
        QVERIFY(!QFile::exists(tagPath));

        // A copy that is no database (an error page kept from a download without a backup).
        WriteFile(copyPath, "<html>nem adatbazis</html>\r\n");
        w.DownloadDatabase();
        // The last request is looked at, since the content on disk must have ruled out a range
        // before anything was asked. Appending to an error page would produce a file that starts
        // wrongly for good.
        QVERIFY(server.requests.last().header("Range").isEmpty());
        QCOMPARE(ReadFile(copyPath), kNewDatabase);
    }

    // A server certificate that is not trusted: the post and the download say which server and
    // what is wrong, and what to do; the record stays in the local results file, the earlier
    // copy of the database stays. The school's authority is trusted as if installed.
    void untrustedCertificateMessages_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("reason");
        // This certificate's issuer is not the school's authority that the test adds, so it stays
        // unknown even with that authority trusted.
        QTest::newRow("unknown issuer") << "unknown-issuer.pem" << " - a tanúsítvány kiadóját ez a gép nem ismeri";
        QTest::newRow("expired") << "expired.pem" << " - a tanúsítvány lejárt";
        // The message also names the host the certificate was made for, which lets the technician
        // see that the wrong certificate is installed.
        QTest::newRow("another name") << "other-name.pem" << " - a tanúsítvány más névre szól (korvex.masik-iskola.example)";
    }
    void untrustedCertificateMessages()
    {
#ifdef Q_OS_WIN
        QSKIP("The test's own TLS server needs Schannel's server side, which Wine lacks; the reasons are told on Debian.");
#endif
        QFETCH(QString, certificate);
        QFETCH(QString, reason);
        // The default TLS configuration is shared by the whole process, so it is saved here and
        // put back before the checks below.
        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        QSslConfiguration tls = before;
        // Trusting the school's authority leaves one thing wrong with the expired and the wrongly
        // named certificate. Otherwise the unknown issuer would be reported for them as well.
        tls.addCaCertificates(QSslCertificate::fromPath(QStringLiteral(KORVEX_SOURCE_DIR "/tests/fixtures/tls/school-ca.pem")));
        QSslConfiguration::setDefaultConfiguration(tls);
        TempFolder folder;
        WriteFile(File(folder, "korvex.dob"), kOldDatabase);
        TestHttpServer server(true);
        server.certificatePem = ReadFile(QStringLiteral(KORVEX_SOURCE_DIR "/tests/fixtures/tls/") + certificate);
        server.body = kNewDatabase;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        ModalAnswerer answers;
        // The download runs before the post, and the two expected messages further down stand in
        // that order.
        w.DownloadDatabase();
        w.ResultRecord = kRecord;
        w.SendResultRecord();
        // The restore stands before the first comparison on purpose of order: a failing QCOMPARE
        // returns from the function at once, and later tests would then run with the school's
        // authority trusted.
        QSslConfiguration::setDefaultConfiguration(before);

        // Both messages share this middle part. They differ in the opening sentence, and the post
        // adds a closing note about sending the record again from the upload list.
        const QString lines = QStringLiteral("A központi szerver (%1) tanúsítványa nem megbízható:\n").arg(server.url().chopped(1)) + reason +
                              QStringLiteral(
                                  "\nA program ezért semmit nem küldött a szervernek.\n\n"
                                  "(Teendő: az iskola tanúsítványkiadójának tanúsítványát telepíteni kell a gép megbízható tanúsítványai közé;\n"
                                  "Windowson a „Megbízható legfelső szintű hitelesítésszolgáltatók” tárolóba,\n"
                                  "Debianon a /usr/local/share/ca-certificates mappába, majd: update-ca-certificates.\n"
                                  "Lejárt vagy más névre szóló tanúsítványnál a szerver rendszergazdája cserélje le a tanúsítványt.)");
        QCOMPARE(answers.messages,
                 (QStringList{QStringLiteral("Az adatokat nem tudtuk letölteni.\n\n") + lines,
                              QStringLiteral("Az adatokat nem tudtuk elküldeni.\n\n") + lines +
                                  QStringLiteral("\n\n(Az adatok a helyi gépen mentésre kerültek; a tanúsítvány rendbetétele után a "
                                                 "feltöltési listából újra elküldhetők.)")}));
        // Neither the GET nor the POST reached the server as a request, so the record was not sent
        // to a server whose identity was not proven.
        QVERIFY(server.requests.isEmpty());
        QCOMPARE(ReadFile(File(folder, "korvex.dob")), kOldDatabase);
        // The earlier copy is back under its own name and no backup is left over, the same state
        // as after any other failed download.
        QVERIFY(!QFile::exists(File(folder, "korvex_backup.dob")));
    }

    // The download goes through the system's proxy (the http_proxy variable on Debian, Windows'
    // internet settings on Windows), not through the proxy of the settings, which the post uses.
    void downloadUsesSystemProxy()
    {
        TempFolder folder;
        TestHttpServer systemProxy;
        systemProxy.body = kNewDatabase;
        // Both proxies are real listeners, so a request sent the wrong way is recorded and can be
        // counted instead of failing silently.
        TestHttpServer settingsProxy;
        const SystemProxy proxy(QStringLiteral("127.0.0.1"), systemProxy.serverPort());
        TfrmKORVEX w;
        // The host name cannot be resolved, so a download that bypassed the proxy would fail and
        // could not pass by accident.
        w.ServerURL = QStringLiteral("http://korvex.invalid/");
        w.httpKORVEX->SetProxy(QStringLiteral("127.0.0.1"), settingsProxy.serverPort(), {}, {});
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        w.DownloadDatabase();
        QCOMPARE(ReadFile(File(folder, "korvex.dob")), kNewDatabase);
        QCOMPARE(systemProxy.requests.size(), 1);
        QCOMPARE(systemProxy.requests[0].target, QByteArray("http://korvex.invalid/korvex.dob"));
        QVERIFY(settingsProxy.requests.isEmpty());

        w.ResultRecord = kRecord;
        ModalAnswerer answers;
        w.SendResultRecord();
        // The post adds one request at the settings' proxy and none at the system's, which keeps
        // its count of 1 from the download. The two routes stay apart even when one client uses
        // both in turn.
        QCOMPARE(settingsProxy.requests.size(), 1);
        QCOMPARE(systemProxy.requests.size(), 1);
    }

    // The update command word: mode "LETÖLTÉS", fields emptied and in clear, the download done.
    void downloadCommand()
    {
        TempFolder folder;
        TestHttpServer server;
        server.body = kNewDatabase;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        // The command word alone starts the download, and it is finished when the typing helper
        // returns, so the checks can follow without waiting.
        TypeCommand(w, QStringLiteral("frison"));
        QCOMPARE(w.lMode->text(), QStringLiteral("LETÖLTÉS"));
        // The typed command must not stay behind in a field, where it could be taken for a pupil's
        // data once the fields are readable again.
        QCOMPARE(w.eName->text(), QString());
        QCOMPARE(w.eEducationID->text(), QString());
        QVERIFY(!w.FieldsMasked());
        QVERIFY(!w.pKORVEX->isHidden());
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(ReadFile(File(folder, "korvex.dob")), kNewDatabase);
    }

    // --- The login for the download ----------------------------------------------------------------

    // The challenges of WWW-Authenticate headers: each scheme with its realm.
    void loginChallenges_data()
    {
        QTest::addColumn<QList<QByteArray>>("headers");
        // Each challenge is flattened to "scheme|realm", so a missing realm shows as nothing after
        // the bar.
        QTest::addColumn<QStringList>("challenges");  // "scheme|realm"
        QTest::newRow("basic") << QList<QByteArray>{"Basic realm=\"KORVEX\""} << QStringList{"Basic|KORVEX"};
        QTest::newRow("no header") << QList<QByteArray>{} << QStringList{};
        QTest::newRow("empty header") << QList<QByteArray>{""} << QStringList{};
        // The scheme is handed on as it was written. A caller that looks for Basic has to compare
        // without regard to case.
        QTest::newRow("scheme alone, any case") << QList<QByteArray>{"bASIC"} << QStringList{"bASIC|"};
        // The realm may come without quotes and after other parameters, so it cannot be expected
        // directly behind the scheme name.
        QTest::newRow("realm as a token, other parameters")
            << QList<QByteArray>{"Basic charset=\"UTF-8\", realm=iskola"} << QStringList{"Basic|iskola"};
        // The comma inside the quotes does not end the parameter, the backslashes are removed from
        // the inner quotes, and the bytes C3 A9 are read as UTF-8 for "é".
        QTest::newRow("quoted comma, quote and accents")
            << QList<QByteArray>{"Basic realm=\"a, \\\"b\\\" \xc3\xa9s c\""} << QStringList{"Basic|a, \"b\" \u00e9s c"};
        // A comma separates parameters as well as challenges. error="..." has an equals sign after
        // its name and stays with Bearer, while "Basic realm" has a space there and begins a new
        // challenge.
        QTest::newRow("two in one header")
            << QList<QByteArray>{"Bearer realm=\"api\", error=\"invalid_token\", Basic realm=\"KORVEX\""}
            << QStringList{"Bearer|api", "Basic|KORVEX"};
        QTest::newRow("two headers") << QList<QByteArray>{"Negotiate", "Basic realm=\"x\""} << QStringList{"Negotiate|", "Basic|x"};
        // "YII=" is a bare token behind the scheme, not a parameter named YII with an empty value,
        // and must not hide the challenge that follows.
        QTest::newRow("token68 then another") << QList<QByteArray>{"Negotiate YII=, Basic realm=\"x\""}
                                              << QStringList{"Negotiate|", "Basic|x"};
        QTest::newRow("unknown only") << QList<QByteArray>{"Digest realm=\"d\", nonce=\"abc\", qop=\"auth\""} << QStringList{"Digest|d"};
        // A quote that never closes takes the rest of the header as the realm. The parser has to
        // stop at the end of the input and not run past it.
        QTest::newRow("unterminated quote") << QList<QByteArray>{"Basic realm=\"KORV"} << QStringList{"Basic|KORV"};
        // Input without any scheme name gives an empty list, and the download then treats the
        // server as having named no scheme.
        QTest::newRow("not HTTP at all") << QList<QByteArray>{"\"\"\"=,,,=\x01"} << QStringList{};
    }
    void loginChallenges()
    {
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QStringList, challenges);
        QStringList parsed;
        for (const THttpClient::Challenge& challenge : THttpClient::ParseChallenges(headers))
            parsed << challenge.scheme + QLatin1Char('|') + challenge.realm;
        QCOMPARE(parsed, challenges);
    }

    // Where a login may go, and how the server is named in the dialog.
    void loginSafeAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("safe");
        QTest::addColumn<QString>("server");
        // The port is spelled out even when the URL leaves it to the scheme: 443 for https and 80
        // for http. The path is not part of the server's name.
        QTest::newRow("https") << "https://korvex.iskola.example/korvex.dob" << true << "https://korvex.iskola.example:443";
        QTest::newRow("https with a port") << "https://10.1.2.3:8443/x/" << true << "https://10.1.2.3:8443";
        QTest::newRow("http elsewhere") << "http://korvex.iskola.example/" << false << "http://korvex.iskola.example:80";
        // A private address still means another machine and a real network in between, so it is
        // refused like any public one.
        QTest::newRow("http to a private address") << "http://192.168.1.10:8080/" << false << "http://192.168.1.10:8080";
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8080/" << true << "http://127.0.0.1:8080";
        QTest::newRow("http 127.200.3.4") << "http://127.200.3.4/" << true << "http://127.200.3.4:80";
        QTest::newRow("http 128.0.0.1") << "http://128.0.0.1/" << false << "http://128.0.0.1:80";
        QTest::newRow("http ::1") << "http://[::1]:8080/" << true << "http://[::1]:8080";
        QTest::newRow("http localhost") << "http://localhost:8080/" << true << "http://localhost:8080";
        // Case and a final dot do not change which host is meant. The name shown comes out in
        // lower case and keeps the dot.
        QTest::newRow("http LOCALHOST.") << "http://LOCALHOST./" << true << "http://localhost.:80";
        QTest::newRow("http localhost as a part of a name") << "http://localhost.iskola.example/" << false
                                                            << "http://localhost.iskola.example:80";
        // A host name may begin with the text of a loopback address and still belong to anyone, so
        // comparing the start of the string would let the login out.
        QTest::newRow("http 127.0.0.1 as a part of a name") << "http://127.0.0.1.iskola.example/" << false
                                                            << "http://127.0.0.1.iskola.example:80";
        QTest::newRow("ftp") << "ftp://127.0.0.1/" << false << "ftp://127.0.0.1:80";
    }
    void loginSafeAddress()
    {
        QFETCH(QString, url);
        QFETCH(bool, safe);
        QFETCH(QString, server);
        QCOMPARE(THttpClient::IsLoginSafe(QUrl(url)), safe);
        if (!url.startsWith(QLatin1String("ftp")))
            QCOMPARE(THttpClient::ServerOf(QUrl(url)), server);
    }

    // The dialog: its caption and controls, the masked password, the login button only with a
    // user name, Enter in either edit, and the password gone whenever it closes.
    void loginDialog()
    {
        TempFolder folder;
        TfrmKORVEX w;
        // The window owns one login dialog and uses it again for each question, so what one
        // showing leaves behind is visible in the next.
        TfrmServerLogin* dialog = w.frmServerLogin;
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("frmServerLogin"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Bejelentkezés a központi szerverre"));
        QCOMPARE(dialog->btnLogin->text(), QStringLiteral("Belépés"));
        QCOMPARE(dialog->btnLoginCancel->text(), QStringLiteral("Mégsem"));
        QCOMPARE(dialog->eServerPassword->echoMode(), QLineEdit::Password);
        // The style hint is asked for this very edit, because the masking character comes from the
        // style in use and not from the line edit itself.
        QCOMPARE(dialog->eServerPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, dialog->eServerPassword),
                 int('*'));
        for (const char* name : {"eServerUser", "eServerPassword", "btnLogin", "btnLoginCancel"})
            QVERIFY2(dialog->findChild<QWidget*>(QLatin1String(name)), name);

        // A step is what the user does in the open dialog and whether Ask should then hand back a
        // login.
        struct Step {
            std::function<void(TfrmServerLogin*)> act;
            bool loggedIn;
        };
        // Keys are sent one by one so that the edits go through their normal input path. toLatin1
        // is enough because the typed texts are plain ASCII.
        auto type = [](QWidget* edit, const QString& text) {
            for (const QChar c : text)
                QTest::keyClick(edit, c.toLatin1());
        };
        // The order matters: the first step types the user name and the later ones type just the
        // password. They rely on the dialog keeping "tanar" between showings while it clears the
        // password.
        const QList<std::pair<const char*, Step>> steps = {
            {"Enter in the user edit", {[&](TfrmServerLogin* d) { type(d->eServerUser, "tanar"); type(d->eServerPassword, "titok");
                                                                   QTest::keyClick(d->eServerUser, Qt::Key_Return); }, true}},
            {"Enter in the password edit", {[&](TfrmServerLogin* d) { type(d->eServerPassword, "titok");
                                                                       QTest::keyClick(d->eServerPassword, Qt::Key_Enter); }, true}},
            {"the button", {[&](TfrmServerLogin* d) { type(d->eServerPassword, "titok"); QTest::mouseClick(d->btnLogin, Qt::LeftButton); }, true}},
            {"cancel", {[&](TfrmServerLogin* d) { type(d->eServerPassword, "titok"); QTest::mouseClick(d->btnLoginCancel, Qt::LeftButton); }, false}},
            {"Esc", {[&](TfrmServerLogin* d) { type(d->eServerPassword, "titok"); QTest::keyClick(d->eServerPassword, Qt::Key_Escape); }, false}},
            {"the window's close button", {[&](TfrmServerLogin* d) { type(d->eServerPassword, "titok"); d->close(); }, false}},
        };
        for (const auto& [what, step] : steps) {
            ModalAnswerer answers;
            bool shownRight = false;
            // The step is captured by a named copy, because a structured binding cannot be
            // captured by reference in C++17. A failed QVERIFY in here leaves just the lambda,
            // hence the flag that is checked after Ask.
            answers.then([&, step = step](QWidget* box) {
                auto* d = qobject_cast<TfrmServerLogin*>(box);
                QVERIFY(d);
                // The state is read before the step acts, since acting closes the dialog and
                // empties the password. An empty password at this point also shows that the
                // previous showing left nothing behind.
                shownRight = d->lServer->text() == QStringLiteral("Szerver: https://korvex.iskola.example:443") &&
                             d->lRealm->text() == QStringLiteral("Terület: KORVEX") && d->lRealm->isVisible() &&
                             !d->lLoginError->isVisible() && d->eServerPassword->text().isEmpty();
                step.act(d);
            });
            // Ask blocks until the dialog closes. Its last argument says whether the login before
            // was refused, which decides if the error line is visible.
            const std::optional<TServerLogin> login = dialog->Ask(QStringLiteral("https://korvex.iskola.example:443"), QStringLiteral("KORVEX"), false);
            QVERIFY2(shownRight, what);
            // Cancel, Esc and the close button give no value at all, which differs from a login
            // with empty texts.
            QCOMPARE(login.has_value(), step.loggedIn);
            if (login) {
                QCOMPARE(login->user, QStringLiteral("tanar"));
                QCOMPARE(login->password, QStringLiteral("titok"));
            }
            // This is checked after accepted and cancelled showings alike, so the password does
            // not stay in the hidden edit for the rest of the run.
            QVERIFY2(dialog->eServerPassword->text().isEmpty(), what);
            QVERIFY(!dialog->isVisible());
        }

        // No user name: the button is disabled and Enter does nothing; the refusal is shown; a
        // realm's control characters are dropped, and an empty realm is not shown.
        ModalAnswerer answers;
        // The edit still holds "tanar" from the steps above, so it has to be cleared to reach the
        // state without a user name.
        answers.then([&](QWidget* box) {
            auto* d = qobject_cast<TfrmServerLogin*>(box);
            d->eServerUser->clear();
            QVERIFY(!d->btnLogin->isEnabled());
            QTest::keyClick(d->eServerUser, Qt::Key_Return);
            QTest::keyClick(d->eServerPassword, Qt::Key_Return);
            // The dialog survived both Enter keys. Had either been accepted, Ask would have
            // returned with an empty user name.
            QVERIFY(d->isVisible());
            QVERIFY(d->lLoginError->isVisible());
            QCOMPARE(d->lLoginError->text(), QStringLiteral("Hibás felhasználónév vagy jelszó."));
            QCOMPARE(d->lRealm->text(), QStringLiteral("Terület: ab"));
            // One character in and out again shows that the button follows the text in both
            // directions and is not just set when the dialog opens.
            QTest::keyClick(d->eServerUser, 'x');
            QVERIFY(d->btnLogin->isEnabled());
            QTest::keyClick(d->eServerUser, Qt::Key_Backspace);
            QVERIFY(!d->btnLogin->isEnabled());
            d->reject();
        });
        // The realm comes from the server and could break the label's line. Of "a\r\nb" only "ab"
        // is left on display.
        QVERIFY(!dialog->Ask(QStringLiteral("http://127.0.0.1:80"), QStringLiteral("a\r\nb"), true));
        answers.then([&](QWidget* box) {
            auto* d = qobject_cast<TfrmServerLogin*>(box);
            QVERIFY(!d->lRealm->isVisible());
            d->reject();
        });
        QVERIFY(!dialog->Ask(QStringLiteral("http://127.0.0.1:80"), QString(), false));
    }

    // The download of a server that wants a login, through the dialog: the login goes with the
    // second request; a wrong one is asked again, three times at most; cancel ends quietly; every
    // failure restores the earlier copy.
    void downloadWithLogin_data()
    {
        QTest::addColumn<QStringList>("typed");  // "user:password" per showing, or "cancel"
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QString>("message");  // empty for none
        const QStringList right{QStringLiteral("tanar:titok")};
        // "Tanar:titok" differs from the right login in one capital letter, and the server refuses
        // it, so the user name has to be sent in the case it was typed.
        QTest::newRow("right login") << right << true << QString();
        QTest::newRow("wrong, then right") << QStringList{"tanar:rossz", "tanar:titok"} << true << QString();
        QTest::newRow("wrong twice, then right") << QStringList{"tanar:rossz", "Tanar:titok", "tanar:titok"} << true << QString();
        // The third attempt has a space after the right password. It must reach the server
        // untrimmed and be refused; the second one sends an empty password, which is allowed.
        QTest::newRow("three wrong") << QStringList{"tanar:rossz", "tanar:", "tanar:titok "} << false << kLoginRefused;
        // The user's own cancel gives neither copy nor message, unlike the three refusals above.
        QTest::newRow("cancel") << QStringList{"cancel"} << false << QString();
        QTest::newRow("wrong, then cancel") << QStringList{"tanar:rossz", "cancel"} << false << QString();
    }
    void downloadWithLogin()
    {
        QFETCH(QStringList, typed);
        QFETCH(bool, downloaded);
        QFETCH(QString, message);
        TempFolder folder;
        WriteFile(File(folder, "korvex.dob"), kOldDatabase);
        TestHttpServer server;
        server.body = kNewDatabase;
        server.loginCredentials = "tanar:titok";
        TfrmKORVEX w;
        w.ServerURL = server.url();
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        ShowWindow(w);
        ModalAnswerer answers;
        // Each showing appends one entry to both lists, so they can be compared with the typed
        // logins position by position.
        QList<bool> refusalShown, onTop;
        // One handler is queued per expected showing. The login is captured by value, because the
        // loop variable is gone by the time DownloadDatabase opens the dialog.
        for (const QString& login : typed)
            answers.then([&, login](QWidget* box) {
                auto* dialog = qobject_cast<TfrmServerLogin*>(box);
                QVERIFY(dialog);
                refusalShown << dialog->lLoginError->isVisible();
                onTop << w.StaysOnTop();
                QCOMPARE(dialog->lServer->text(), "Szerver: " + server.url().chopped(1));
                QCOMPARE(dialog->lRealm->text(), QStringLiteral("Terület: KORVEX"));
                if (login == QLatin1String("cancel")) {
                    QTest::mouseClick(dialog->btnLoginCancel, Qt::LeftButton);
                    return;
                }
                // The text is split at the first colon: section(0, 0) is the user name and
                // section(1) is everything after it, which is empty for "tanar:".
                dialog->eServerUser->setText(login.section(QLatin1Char(':'), 0, 0));
                dialog->eServerPassword->setText(login.section(QLatin1Char(':'), 1));
                QTest::mouseClick(dialog->btnLogin, Qt::LeftButton);
            });
        w.DownloadDatabase();

        // Login dialogs and messages are counted together. Three wrong logins give 3 + 1 = 4, a
        // single cancel gives 1.
        QCOMPARE(answers.opened, int(typed.size()) + int(!message.isEmpty()));
        QCOMPARE(answers.messages, message.isEmpty() ? QStringList{} : QStringList{message});
        QList<bool> expectedRefusals;
        // The error line is hidden at the first showing and visible at each later one, for example
        // false, true, true for three attempts.
        for (int i = 0; i < typed.size(); ++i)
            expectedRefusals << (i > 0);
        QCOMPARE(refusalShown, expectedRefusals);
        // While the dialog is open the window must not stay on top, or the dialog could end up
        // behind it.
        QCOMPARE(onTop, QList<bool>(typed.size(), false));
        QVERIFY(w.StaysOnTop());
        QCOMPARE(ReadFile(File(folder, "korvex.dob")), downloaded ? kNewDatabase : kOldDatabase);
        // A backup appears with a successful download. After a refusal or a cancel the copy is
        // back in its place and no second file exists.
        QCOMPARE(QFile::exists(File(folder, "korvex_backup.dob")), downloaded);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), downloaded ? 2 : 1);

        // The first request without a login, then each typed login as it was typed.
        QList<QByteArray> sent;
        // Refused requests come first in time and the accepted one, if there is one, is the last,
        // so joining the two lists gives the order of sending.
        for (const auto& request : server.refused)
            sent << request.header("Authorization");
        for (const auto& request : server.requests)
            sent << request.header("Authorization");
        // For "wrong, then right" the expected list is an empty value, then the encoded
        // tanar:rossz, then the encoded tanar:titok. The empty one is the first request, which
        // goes out before the server has asked for anything.
        QList<QByteArray> expected{QByteArray()};
        for (const QString& login : typed)
            if (login != QLatin1String("cancel"))
                expected << "Basic " + login.toUtf8().toBase64();
        QCOMPARE(sent, expected);
        // The login never changes the address, so neither user name nor password shows up in the
        // request target.
        for (const auto& request : server.refused + server.requests)
            QCOMPARE(request.target, QByteArray("/korvex.dob"));
        QCOMPARE(w.frmServerLogin->eServerPassword->text(), QString());
    }

    // A login that got through is used again for the same server and realm for the program's
    // run, without asking; a new password on the server asks again, showing the refusal; another
    // server or another run asks anew. The login is sent as UTF-8.
    void loginKeptForTheRun()
    {
        TempFolder folder;
        TestHttpServer server;
        server.body = kNewDatabase;
        // The source text is UTF-8, and so are these bytes; the server compares them with the
        // decoded login as they are.
        server.loginCredentials = "Kovács Éva:tükörfúrógép";
        TfrmKORVEX w;
        w.ServerURL = server.url();
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        ModalAnswerer answers;
        // One login is prepared. If a later download asked again without need, the count of opened
        // dialogs would rise.
        answers.thenLogin(QStringLiteral("Kovács Éva"), QStringLiteral("tükörfúrógép"));
        w.DownloadDatabase();
        QCOMPARE(answers.opened, 1);
        QCOMPARE(server.requests.size(), 1);
        // The literal is split after \xa1 because a hex escape takes in every hex digit that
        // follows, and the "c" of "cs" is one.
        QCOMPARE(server.requests[0].header("Authorization"), "Basic " + QByteArray("Kov\xc3\xa1" "cs \xc3\x89va:t\xc3\xbck\xc3\xb6rf\xc3\xbar\xc3\xb3g\xc3\xa9p").toBase64());

        server.body = kOldDatabase;
        // The second download brings different content, so the file on disk proves that it really
        // fetched with the kept login.
        w.DownloadDatabase();
        QCOMPARE(answers.opened, 1);
        QCOMPARE(server.requests.size(), 2);
        QCOMPARE(ReadFile(File(folder, "korvex.dob")), kOldDatabase);

        // The password changed on the server.
        server.loginCredentials = "Kovács Éva:új";
        bool refusalShown = false;
        // The handler sets just the password. The user name is still in the dialog from the first
        // login, and the download succeeds with it.
        answers.then([&](QWidget* box) {
            refusalShown = qobject_cast<TfrmServerLogin*>(box)->lLoginError->isVisible();
            qobject_cast<TfrmServerLogin*>(box)->eServerPassword->setText(QStringLiteral("új"));
            QTest::mouseClick(qobject_cast<TfrmServerLogin*>(box)->btnLogin, Qt::LeftButton);
        });
        server.body = kNewDatabase;
        w.DownloadDatabase();
        QCOMPARE(answers.opened, 2);
        // The user typed nothing wrong yet in this download: the refusal belongs to the kept
        // login, which was tried first and no longer fits.
        QVERIFY(refusalShown);
        QCOMPARE(ReadFile(File(folder, "korvex.dob")), kNewDatabase);

        // Another server with the same realm gets nothing unasked.
        TestHttpServer other;
        other.body = kNewDatabase;
        other.loginCredentials = "Kovács Éva:új";
        // The new address has the same host and differs in its port, so a login has to be kept per
        // port as well and not per host name.
        w.ServerURL = other.url();
        answers.thenLoginCancel();
        w.DownloadDatabase();
        QCOMPARE(answers.opened, 3);
        QCOMPARE(other.refused.size(), 1);
        // The one request that reached the other server carried no login, although the kept one
        // would have been accepted there.
        QVERIFY(other.refused[0].header("Authorization").isEmpty());
        QVERIFY(other.requests.isEmpty());

        // Another run (a new window) asks anew.
        TfrmKORVEX next;
        // The first window still exists and knows the login, so the question in the second shows
        // that it is held by the window's own client and not shared or stored on disk.
        next.ServerURL = server.url();
        answers.thenLoginCancel();
        next.DownloadDatabase();
        QCOMPARE(answers.opened, 4);
    }

    // A 401 that cannot be answered safely or at all: a message that says why, no dialog, and
    // nothing sent after the first request. The plain-HTTP server elsewhere is a stand-in behind
    // the system proxy (on 127.0.0.1): the program sees only its host name.
    void loginNotSent_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<QString>("message");
        QTest::newRow("no WWW-Authenticate") << QByteArray() << false << kLoginNoScheme;
        // The challenge's Bearer fills the %1 of the message, which gives the server's
        // administrator the name of the scheme.
        QTest::newRow("unknown scheme") << QByteArray("Bearer realm=\"api\"") << false << kLoginUnknownScheme.arg("Bearer");
        QTest::newRow("two unknown schemes") << QByteArray("Digest realm=\"d\", nonce=\"1\", Negotiate") << false
                                             << kLoginUnknownScheme.arg("Digest, Negotiate");
        QTest::newRow("plain HTTP elsewhere") << QByteArray("Basic realm=\"KORVEX\"") << true << kLoginInClear;
        // Two reasons apply in this row, and the missing scheme is the one reported: without a
        // scheme the https advice would not help.
        QTest::newRow("plain HTTP elsewhere, no WWW-Authenticate") << QByteArray() << true << kLoginNoScheme;
    }
    void loginNotSent()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(bool, elsewhere);
        QFETCH(QString, message);
        TempFolder folder;
        WriteFile(File(folder, "korvex.dob"), kOldDatabase);
        TestHttpServer server;
        server.body = kNewDatabase;
        server.loginCredentials = "tanar:titok";
        server.loginChallenge = challenge;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        // The proxy is set up for the "elsewhere" rows alone. As an optional declared out here it
        // lives until the end of the test and not just to the end of the if block.
        std::optional<SystemProxy> proxy;
        if (elsewhere) {
            proxy.emplace(QStringLiteral("127.0.0.1"), server.serverPort());
            w.ServerURL = QStringLiteral("http://korvex.iskola.example/");
        }
        w.httpKORVEX->SetTimeLimits(kShortLimits);
        // A user name is filled in already, so its absence cannot be what keeps a login from being
        // sent.
        w.frmServerLogin->eServerUser->setText(QStringLiteral("tanar"));
        ShowWindow(w);
        ModalAnswerer answers;
        bool onTopDuringMessage = true;
        answers.then([&](QWidget* box) {
            onTopDuringMessage = w.StaysOnTop();
            qobject_cast<QDialog*>(box)->accept();
        });
        w.DownloadDatabase();
        // One modal window was opened and it is the message checked next, so the login dialog did
        // not appear.
        QCOMPARE(answers.opened, 1);
        QCOMPARE(answers.messages, QStringList{message});
        QVERIFY(!onTopDuringMessage);
        // The server answered one request with 401 and saw no other: the refusal was decided
        // without a second attempt.
        QCOMPARE(server.refused.size(), 1);
        QVERIFY(server.requests.isEmpty());
        QVERIFY(server.refused[0].header("Authorization").isEmpty());
        // Behind the proxy the target is the full URL with the foreign host name, which is what
        // the client judged the connection by.
        QCOMPARE(server.refused[0].target, elsewhere ? QByteArray("http://korvex.iskola.example/korvex.dob") : QByteArray("/korvex.dob"));
        QCOMPARE(ReadFile(File(folder, "korvex.dob")), kOldDatabase);
        QVERIFY(!QFile::exists(File(folder, "korvex_backup.dob")));
    }

    // --- The upload list ---------------------------------------------------------------------------

    void uploadList_data()
    {
        QTest::addColumn<QByteArray>("file");  // "-" for no file
        QTest::addColumn<QStringList>("rows");
        const QString a = kRecord;
        const QString b = QStringLiteral("v,2021/2022,1,Kovács Éva,2014.01.02.,33333333333,5,4,3,2,1,0,0,0,0,0");
        // The same record as in the row above, in Latin-1 as the file holds it. The literal is
        // split after \xe1 because the "c" that follows would be read as part of the hex escape.
        const QByteArray bBytes = "v,2021/2022,1,Kov\xe1" "cs \xc9va,2014.01.02.,33333333333,5,4,3,2,1,0,0,0,0,0";
        // A missing file is no error: the list then has its single empty row and no message is
        // expected.
        QTest::newRow("no file") << QByteArray("-") << QStringList{QString()};
        QTest::newRow("empty file") << QByteArray() << QStringList{QString()};
        // The empty line between the records is skipped, while the repeated record is kept. The
        // list shows the file's order and does not remove duplicates.
        QTest::newRow("three records and an empty line")
            << a.toLatin1() + "\r\n" + bBytes + "\r\n\r\n" + a.toLatin1() + "\r\n" << QStringList{a, b, a};
        // The limit lies between these two lines: 16 characters are too short for a record, 17 are
        // listed.
        QTest::newRow("16 and 17 characters") << QByteArray("1234567890123456\r\n12345678901234567\r\n")
                                              << QStringList{QStringLiteral("12345678901234567")};
        // Tabs, spaces and the control character 01 are stripped from both ends. The spaces inside
        // the record stay.
        QTest::newRow("spaces and control characters around")
            << "  \t" + a.toLatin1() + " \x01  \r\n" << QStringList{a};
        QTest::newRow("only short lines") << QByteArray("e,1\r\nv,2\r\n") << QStringList{QString()};
        // A lone LF and a lone CR both end a line, and the last record counts although nothing
        // ends it.
        QTest::newRow("LF and CR line ends, no final line end")
            << a.toLatin1() + "\n" + bBytes + "\r" + a.toLatin1() << QStringList{a, b, a};
    }
    void uploadList()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, rows);
        TempFolder folder;
        if (file != "-")
            WriteFile(File(folder, "korvex.dod"), file);
        TfrmKORVEX w;
        // Nothing has to be shown for this: loading fills the model whether the window is visible
        // or not.
        w.LoadUploadList();
        QCOMPARE(Rows(w), rows);
    }

    // The command word opens the list; a double click sends the row, trimmed, without a
    // password, as often as asked, and the results file stays as it was.
    void uploadListCommandAndResend()
    {
        TempFolder folder;
        // The second record has trailing spaces. They make the trimmed row differ from the stored
        // line, so both the sending and the untouched file can be checked.
        const QByteArray stored = kOldDatabase + kRecord.toLatin1() + "   \r\n";
        WriteFile(File(folder, "korvex.dod"), stored);
        TestHttpServer server;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        TypeCommand(w, QStringLiteral("kolbenatrix"));
        QCOMPARE(w.lMode->text(), QStringLiteral("FELTÖLTÉS"));
        QVERIFY(w.pKORVEX->isHidden());
        QVERIFY(!w.pTransmitter->isHidden());
        // Unlike the download command, this one leaves the fields masked and the typed word in its
        // field. The word stays unreadable on the screen.
        QVERIFY(w.FieldsMasked());
        QCOMPARE(w.eEducationID->text(), QStringLiteral("kolbenatrix"));
        QCOMPARE(w.sgTransmitter->columnWidth(0), 768);
        QCOMPARE(w.sgTransmitter->verticalHeader()->defaultSectionSize(), 24);
        QCOMPARE(Rows(w), (QStringList{QString::fromLatin1(kOldDatabase.trimmed()), kRecord}));

        ModalAnswerer answers;
        bool onTopDuringMessage = true;
        // The handler is used up by the first message; the second one gets the answerer's ordinary
        // answer.
        answers.then([&](QWidget* box) {
            onTopDuringMessage = w.StaysOnTop();
            qobject_cast<QDialog*>(box)->accept();
        });
        // The same row is sent twice on purpose of repetition: a record already sent is neither
        // blocked nor removed from the list.
        DoubleClickRow(w, 1);
        DoubleClickRow(w, 1);
        QCOMPARE(answers.messages, (QStringList{kSendSucceeded, kSendSucceeded}));
        QCOMPARE(answers.opened, 2);  // no password asked
        QVERIFY(!onTopDuringMessage);
        QVERIFY(w.StaysOnTop());
        QCOMPARE(server.requests.size(), 2);
        QCOMPARE(server.requests[0].body, kRecordBody);
        QCOMPARE(server.requests[1].body, kRecordBody);
        // Sending again does not append the record to the results file, which would otherwise grow
        // by a duplicate at each resend.
        QCOMPARE(ReadFile(File(folder, "korvex.dod")), stored);
        QVERIFY(!w.pTransmitter->isHidden());

        // A failed re-send: the failure message, nothing else changes.
        server.status = 500;
        DoubleClickRow(w, 0);
        // 500 is not a 4xx status, so the plain failure text appears without the line about the
        // server's refusal.
        QCOMPARE(answers.messages.last(), kSendFailed);
        QCOMPARE(server.requests.last().body, "korvex=" + FormUrlEncode(QString::fromLatin1(kOldDatabase.trimmed())));
        QCOMPARE(ReadFile(File(folder, "korvex.dod")), stored);
    }

    // The one empty row of an empty list posts the field with an empty value.
    void resendEmptyRow()
    {
        TempFolder folder;
        TestHttpServer server;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        // The panels are switched by hand here, so the list can be used without typing the command
        // word.
        w.pKORVEX->hide();
        w.pTransmitter->show();
        w.LoadUploadList();
        ModalAnswerer answers;
        DoubleClickRow(w, 0);
        QCOMPARE(server.requests.size(), 1);
        // The field name and the equals sign are sent even without a value, and the double click
        // on the empty row is not ignored.
        QCOMPARE(server.requests[0].body, QByteArray("korvex="));
    }

    // Clicks and keys that come while a post waits are not handled, then or later.
    void noInputWhileWaiting()
    {
        TempFolder folder;
        WriteFile(File(folder, "korvex.dod"), kRecord.toLatin1() + "\r\n");
        TestHttpServer server;
        // The answer takes 600 ms and the timer below fires after 150 ms, so the extra input falls
        // well inside the wait.
        server.delay = 600;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        w.pKORVEX->hide();
        w.pTransmitter->show();
        w.LoadUploadList();
        ModalAnswerer answers;
        bool tried = false;
        // The timer is armed before the double click that blocks. It can fire during the wait
        // because the wait keeps an event loop running.
        QTimer::singleShot(150, &w, [&] {
            tried = true;
            DoubleClickRow(w, 0);
            PressKey(w, Qt::Key_F12, Qt::ControlModifier);
        });
        DoubleClickRow(w, 0);
        // Without this the test would pass even if the timer had not fired and no input had been
        // tried.
        QVERIFY(tried);
        // Input that had merely been put off would be delivered here and would show as a second
        // request or as masked fields.
        QCoreApplication::processEvents();
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(answers.messages, QStringList{kSendSucceeded});
        // Ctrl+F12 would have masked the fields, so readable fields show that the key was dropped.
        QVERIFY(!w.FieldsMasked());
    }

    // A file that exists but cannot be read: an input/output message, the list stays empty.
    void unreadableResultsFile()
    {
        TempFolder folder;
        // A folder with the file's name exists but cannot be opened as a file. This works for
        // every user, while removed permissions would not stop an administrator.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("korvex.dod")));
        TfrmKORVEX w;
        ModalAnswerer answers;
        w.LoadUploadList();
        QCOMPARE(answers.messages.size(), 1);
        QVERIFY(answers.messages[0].startsWith(QStringLiteral("Be- és kiviteli hiba!")));
        // After the message the list is in the same state as for an empty file, with its one empty
        // row.
        QCOMPARE(Rows(w), QStringList{QString()});
    }

    // A results file of 100 MB lists every record; a binary one lists its long lines; neither
    // stops the window, and a record sent after them lands intact on a line of its own.
    void hugeAndBinaryResultsFiles()
    {
        TempFolder folder;
        const QString path = File(folder, "korvex.dod");
        const QByteArray line = kRecord.toLatin1() + "\r\n";
        // A line is 77 bytes, so 104857600 / 77 gives 1361787 whole records. The file ends with a
        // complete line just under 100 MB.
        const qsizetype records = 100 * 1024 * 1024 / line.size();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray block = line.repeated(10000);
            // The file is written in blocks of 10000 lines: 136 full ones, then the remaining 1787
            // lines in the last round. The enclosing braces close the file before the window reads
            // it.
            for (qsizetype written = 0; written < records; written += 10000)
                file.write(written + 10000 <= records ? block : line.repeated(records - written));
        }
        TestHttpServer server;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        w.pKORVEX->hide();
        w.pTransmitter->show();
        w.LoadUploadList();
        QCOMPARE(w.sgTransmitterRows->RecordCount(), records);
        // Reading the last row shows that the positions are still right at the far end of the
        // file, not just that the count fits.
        QCOMPARE(w.sgTransmitterRows->RowText(int(records - 1)), kRecord);
        // grab() paints the grid into an image, so the drawing code runs with over a million rows
        // behind it.
        w.sgTransmitter->grab();
        ModalAnswerer answers;
        DoubleClickRow(w, int(records - 1));
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].body, kRecordBody);

        // Random bytes: one long stretch without line ends, then bytes of every value.
        QByteArray binary(8 * 1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (char& c : binary) {
            c = char(random.bounded(256));
            // In the first 4 MB every line end is replaced, which makes the first line at least
            // that long. The second half keeps its line ends and so has many short lines.
            if ((&c - binary.data()) < 4 * 1024 * 1024 && (c == '\r' || c == '\n'))
                c = 'x';
        }
        WriteFile(path, binary);
        // The same window loads again, so the large list has to be replaced completely by the new
        // one.
        w.LoadUploadList();
        // The stretch is longer than any record: kept and shown cut.
        QVERIFY(w.sgTransmitterRows->RecordCount() >= 1);
        // The file is read as Latin-1, one character per byte, so a row's length in characters can
        // be compared with a limit in bytes.
        QCOMPARE(w.sgTransmitterRows->RowText(0).size(), kMaxRecordBytes);
        QVERIFY(w.sgTransmitterRows->RowIsCut(0));
        // The rule of more than 16 characters holds for binary content too. Shorter pieces between
        // two line ends are left out.
        for (int row = 0; row < w.sgTransmitterRows->RecordCount(); ++row)
            QVERIFY(w.sgTransmitterRows->RowText(row).size() > 16);
        // The text given to the grid for drawing is much shorter than the row itself, at most 1001
        // characters, because laying out a full row of this length would hold up the window.
        QVERIFY(w.sgTransmitterRows->data(w.sgTransmitterRows->index(0, 0)).toString().size() <= 1001);
        w.sgTransmitter->grab();

        w.ResultRecord = kRecord;
        QVERIFY(w.AppendResultRecord());
        const QByteArray after = ReadFile(path);
        // Appending leaves the existing bytes as they were, even those that form no record.
        QVERIFY(after.startsWith(binary));
        // The random bytes need not end with a line end. Requiring "\n" before the record shows
        // that it starts on its own line and is not glued to the garbage, where the list could not
        // find it.
        QVERIFY(after.endsWith("\n" + line));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so moc's output is included below it, where the
// complete class is known.
KORVEX_TEST_MAIN(TestTransfer)
#include "test_transfer.moc"
