// The database behind a teacher's login, against a real nginx with PHP-FPM configured by the
// korvex-server package's own example (tests/support/korvex_nginx.sh changes only its ports,
// paths and certificate): the database is refused without a login, posts are stored without one,
// and the program's window logs in through its dialog. The teachers' password file is written
// as the server's README tells the technician.

#include "transfer/http_client.h"
#include "config/settings_file.h"
#include "shell/uMain.h"
#include "shell/uServerLogin.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString kScript = QStringLiteral(KORVEX_SOURCE_DIR "/tests/support/korvex_nginx.sh");
const QString kSent = QStringLiteral("Az adatokat sikeresen továbbítottuk.");
const QString kLoginRefused = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\n\nA központi szerver nem fogadta el a bejelentkezést: hibás felhasználónév vagy jelszó.\n\n"
    "(A tanárok felhasználónevét és jelszavát a központi szerver rendszergazdája adja meg.)");
const QString kRefusedWithoutKey = QStringLiteral(
    "Az adatokat nem tudtuk elküldeni.\n\nLehetséges hibák:\n - Nincs internet kapcsolat?\n - Nem érhető el a központi szerver, karbantartás?\n\n"
    "(Az adatok a helyi gépen mentésre kerültek, de mielőbb szóljon a program készítőjének.)\n"
    "A központi szerver visszautasította az adatokat: this school takes posts only with its posting key");
const QString kRecord = QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");
const QString kSecondRecord = QStringLiteral("v,2021/2022,1,Kovács Éva,2014.01.02.,33333333333,5,4,3,2,1,0,0,0,0,0");
const QByteArray kOldCopy = "e,2020/2021,3,Old Copy,2011.01.01.,11111111111,1,1,1,1,1,1,1,1,1,1\r\n";

// The teacher of the tests, added with htpasswd -B; and one with accents, added with openssl
// (the README's way without an extra package).
const QString kTeacher = QStringLiteral("tanar");
const QString kPassword = QStringLiteral("Titok-2026");
const QString kAccentedTeacher = QStringLiteral("Kovács Éva");
const QString kAccentedPassword = QStringLiteral("tükörfúrógép");

// Runs a command; its exit code, with its output in `output`.
int Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Everything the program writes to its standard output and error while it lives (the Qt
// messages go to the error stream).
#ifdef Q_OS_UNIX
class OutputCapture {
public:
    OutputCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_out = dup(1);
        m_err = dup(2);
        dup2(fileno(m_file), 1);
        dup2(fileno(m_file), 2);
    }
    ~OutputCapture()
    {
        restore();
        std::fclose(m_file);
    }
    QByteArray text()
    {
        restore();
        std::rewind(m_file);
        QByteArray bytes;
        char buffer[4096];
        while (const size_t n = std::fread(buffer, 1, sizeof buffer, m_file))
            bytes.append(buffer, qsizetype(n));
        return bytes;
    }

private:
    void restore()
    {
        if (m_out < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_out, 1);
        dup2(m_err, 2);
        close(m_out);
        close(m_err);
        m_out = m_err = -1;
    }
    std::FILE* m_file;
    int m_out, m_err;
};
#else
class OutputCapture {
public:
    QByteArray text() { return {}; }
};
#endif

}  // namespace

class TestServerLogin : public QObject {
    Q_OBJECT

    QTemporaryDir m_server;
    QString m_url;

    QString ServerFile(const char* name) const { return m_server.filePath(QLatin1String(name)); }
    QByteArray Database() const { return ReadFile(ServerFile("lib/korvex.dob")); }

    // The program posts a record to the server (or to the place `url` names), as after an exam,
    // with `settings` as its korvex.ini when given; `message` is what it then shows.
    void Post(const QString& record, const QString& url = {}, const QByteArray& settings = {}, const QString& message = kSent)
    {
        TempFolder folder;
        if (!settings.isEmpty())
            WriteFile(folder.file(QStringLiteral("korvex.ini")), settings);
        TfrmKORVEX w;
        w.ServerURL = url.isEmpty() ? m_url : url;
        w.ResultRecord = record;
        ModalAnswerer answers;
        w.SendResultRecord();
        QCOMPARE(answers.messages, QStringList{message});
    }

    // A GET without a login, outside the program.
    QNetworkReply* Get(QNetworkAccessManager& manager, const QString& path)
    {
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(m_url + path)));
        WaitFor([reply] { return reply->isFinished(); }, 20000);
        return reply;
    }

    // The update command typed into the window, the dialog answered with `typed` logins
    // ("user:password", or "cancel").
    void DownloadThroughWindow(TfrmKORVEX& w, ModalAnswerer& answers, const QStringList& typed)
    {
        for (const QString& login : typed) {
            if (login == QLatin1String("cancel"))
                answers.thenLoginCancel();
            else
                answers.thenLogin(login.section(QLatin1Char(':'), 0, 0), login.section(QLatin1Char(':'), 1));
        }
        TypeCommand(w, QStringLiteral("frison"));
        QCOMPARE(w.lMode->text(), QStringLiteral("LETÖLTÉS"));
    }

private slots:
    void initTestCase()
    {
#ifndef Q_OS_LINUX
        QSKIP("The central server of these tests is Debian's nginx with PHP-FPM.");
#endif
        QVERIFY(m_server.isValid());
        QByteArray output;
        QCOMPARE(Run(QStringLiteral("bash"), {kScript, QStringLiteral("start"), m_server.path()}, &output) == 0 ? QByteArray() : output,
                 QByteArray());
        m_url = QStringLiteral("https://127.0.0.1:%1/").arg(QString::fromLatin1(ReadFile(ServerFile("port")).trimmed()));

        // The server's own certificate is trusted, as a school's would be through its authority.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(ServerFile("ca.pem"));
        QCOMPARE(certificates.size(), 1);
        tls.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(tls);

        // The package makes the password file empty; the technician adds the teachers.
        QCOMPARE(ReadFile(ServerFile("etc/teachers.htpasswd")), QByteArray());
        const QString passwords = ServerFile("etc/teachers.htpasswd");
        QCOMPARE(Run(QStringLiteral("htpasswd"), {QStringLiteral("-B"), QStringLiteral("-b"), passwords, kTeacher, kPassword}, &output), 0);
        QCOMPARE(Run(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")}, &output,
                     kAccentedPassword.toUtf8()),
                 0);
        QFile file(passwords);
        QVERIFY(file.open(QIODevice::Append));
        file.write(kAccentedTeacher.toUtf8() + ':' + output.trimmed() + '\n');
    }
    void cleanupTestCase()
    {
        Run(QStringLiteral("bash"), {kScript, QStringLiteral("stop"), m_server.path()});
    }

    // Without a login: the database answers 401 with the challenge of basic authentication; a
    // post is stored all the same; the index and anything else stay unreachable.
    void withoutLogin()
    {
        Post(kRecord);
        QCOMPARE(Database(), (kRecord + QStringLiteral("\r\n")).toUtf8());

        QNetworkAccessManager manager;
        struct Case {
            const char* path;
            int status;
        };
        for (const Case& c : {Case{"korvex.dob", 401}, Case{"korvex-index/korvex.sqlite", 404}, Case{"korvex-index/", 404},
                              Case{"index.html", 404}, Case{"korvex.dob/", 404}}) {
            std::unique_ptr<QNetworkReply> reply(Get(manager, QLatin1String(c.path)));
            QVERIFY2(reply->isFinished(), c.path);
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
            if (c.status == 401) {
                QCOMPARE(reply->rawHeader("WWW-Authenticate"), QByteArray("Basic realm=\"KORVEX\""));
                QVERIFY(!reply->readAll().contains("e,2021/2022"));
            }
        }
    }

    // Through the window: the download asks; the right login brings a byte-identical copy;
    // wrong logins are asked again, three at most; cancel restores the earlier copy quietly.
    void downloadThroughWindow_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QString>("message");
        const QString right = kTeacher + QLatin1Char(':') + kPassword;
        QTest::newRow("right login") << QStringList{right} << true << QString();
        QTest::newRow("wrong, then right") << QStringList{kTeacher + QStringLiteral(":titok"), right} << true << QString();
        QTest::newRow("accented, written by openssl") << QStringList{kAccentedTeacher + QLatin1Char(':') + kAccentedPassword} << true
                                                      << QString();
        QTest::newRow("three wrong") << QStringList{kTeacher + QStringLiteral(":titok"), QStringLiteral("Tanar:") + kPassword,
                                                    kAccentedTeacher + QLatin1Char(':') + kPassword}
                                     << false << kLoginRefused;
        QTest::newRow("cancel") << QStringList{QStringLiteral("cancel")} << false << QString();
        QTest::newRow("wrong, then cancel") << QStringList{kTeacher + QStringLiteral(":x"), QStringLiteral("cancel")} << false << QString();
    }
    void downloadThroughWindow()
    {
        QFETCH(QStringList, typed);
        QFETCH(bool, downloaded);
        QFETCH(QString, message);
        if (Database().isEmpty())
            Post(kRecord);
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.dob")), kOldCopy);
        TfrmKORVEX w;
        w.ServerURL = m_url;
        ShowWindow(w);
        ModalAnswerer answers;
        DownloadThroughWindow(w, answers, typed);
        QCOMPARE(answers.opened, int(typed.size()) + int(!message.isEmpty()));
        QCOMPARE(answers.messages, message.isEmpty() ? QStringList{} : QStringList{message});
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dob"))), downloaded ? Database() : kOldCopy);
        QCOMPARE(QFile::exists(folder.file(QStringLiteral("korvex_backup.dob"))), downloaded);
        QVERIFY(w.StaysOnTop());
    }

    // A second download in the same run does not ask, and brings what was posted meanwhile. The
    // password appears nowhere: not in the settings file (saved), not in the program's folder,
    // not in its output.
    void secondDownloadAndSecrecy()
    {
        if (Database().isEmpty())
            Post(kRecord);
        TempFolder folder;
        OutputCapture output;
        {
            TfrmKORVEX w;
            w.ServerURL = m_url;
            ShowWindow(w);
            ModalAnswerer answers;
            DownloadThroughWindow(w, answers, {kAccentedTeacher + QStringLiteral(":rossz"), kAccentedTeacher + QLatin1Char(':') + kAccentedPassword});
            QCOMPARE(answers.opened, 2);
            QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dob"))), Database());

            Post(kSecondRecord);
            QVERIFY(Database().endsWith((kSecondRecord + QStringLiteral("\r\n")).toUtf8()));
            w.eEducationID->clear();
            w.eName->clear();
            DownloadThroughWindow(w, answers, {});
            QCOMPARE(answers.opened, 2);
            QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dob"))), Database());

            QVERIFY(w.SaveSettings(TfrmKORVEX::SettingsSection::Users));
            QVERIFY(w.SaveSettings(TfrmKORVEX::SettingsSection::ServerAndProxy));
            QVERIFY(QFile::exists(folder.file(QStringLiteral("korvex.ini"))));
            QCOMPARE(w.frmServerLogin->eServerPassword->text(), QString());
        }
        const QByteArray printed = output.text();

        const QByteArray secrets[] = {
            kAccentedPassword.toUtf8(),
            kAccentedPassword.toLatin1(),
            "rossz",
            (kAccentedTeacher + QLatin1Char(':') + kAccentedPassword).toUtf8().toBase64(),
        };
        QDirIterator files(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            const QString path = files.next();
            ++count;
            for (const QByteArray& secret : secrets)
                QVERIFY2(!ReadFile(path).contains(secret), qPrintable(path));
        }
        QVERIFY(count >= 3);  // the copy, its backup, the settings file
        for (const QByteArray& secret : secrets)
            QVERIFY2(!printed.contains(secret), printed.constData());
    }

    // A school of a server of many: the technician adds it with korvex-server, as the server's
    // README tells, and sets the printed ServerURL (…/iskola/<code>/). The program posts there,
    // and downloads through its dialog with a login of that school's teachers: that school's
    // records only. The login of the server's one school is refused there.
    void schoolOfMany()
    {
        const QString code = QStringLiteral("031234");
        qputenv("KORVEX_SERVER_CONFIG", ServerFile("etc/server.ini").toLocal8Bit());
        QByteArray output;
        QCOMPARE(Run(QStringLiteral("php"),
                     {QStringLiteral(KORVEX_SOURCE_DIR "/server/korvex-server"), QStringLiteral("add-school"), code,
                      QStringLiteral("Petőfi Sándor Általános Iskola")},
                     &output),
                 0);
        const QString url = m_url + QStringLiteral("iskola/") + code + QLatin1Char('/');
        QVERIFY2(output.contains((QStringLiteral("ServerURL of its PCs: ") + url + QLatin1Char('\n')).toUtf8()), output.constData());
        // The school's korvex.ini, as the technician makes it from what add-school printed: its
        // ServerURL and the two lines that carry its posting key.
        const qsizetype keyAt = output.indexOf("[KORVEX Posting Key]\n");
        QVERIFY2(keyAt >= 0, output.constData());
        const QList<QByteArray> keyLines = output.mid(keyAt).split('\n').mid(0, 2);
        QVERIFY(keyLines.size() == 2 && keyLines[1].startsWith("Key="));
        const QByteArray serverSection = "\r\n[KORVEX Server And Proxy]\r\nURL=" + url.toLatin1() +
                                         "\r\nProxy=\r\nProxyPort=0\r\nProxyUser=NOPASS\r\nProxyPW=NOPASS\r\n\r\n";
        const QByteArray schoolSettings = serverSection + keyLines[0] + "\r\n" + keyLines[1] + "\r\n\r\n";
        const QString passwords = m_server.filePath(QStringLiteral("etc/iskola/") + code + QStringLiteral("/teachers.htpasswd"));
        QCOMPARE(Run(QStringLiteral("htpasswd"), {QStringLiteral("-B"), QStringLiteral("-b"), passwords, QStringLiteral("igazgato"),
                                                  QStringLiteral("Iskola-2026")},
                     &output),
                 0);
        const QString database = m_server.filePath(QStringLiteral("lib/iskola/") + code + QStringLiteral("/korvex.dob"));

        if (Database().isEmpty())
            Post(kRecord);
        const QByteArray oneSchool = Database();
        // Without the key the school refuses the post, and the program says why; with the key of
        // its settings file the post is stored.
        Post(kSecondRecord, url, serverSection, kRefusedWithoutKey);
        QCOMPARE(ReadFile(database), QByteArray());
        Post(kSecondRecord, url, schoolSettings);
        QCOMPARE(ReadFile(database), (kSecondRecord + QStringLiteral("\r\n")).toUtf8());
        QCOMPARE(Database(), oneSchool);
        // The key reached no log of the server.
        const QByteArray key = korvex::DecodeSetting(QString::fromLatin1(keyLines[1].mid(4))).toLatin1();
        QCOMPARE(key.size(), 32);
        QVERIFY(!ReadFile(ServerFile("nginx-error.log")).contains(key));
        QVERIFY(!ReadFile(ServerFile("nginx-access.log")).contains(key));

        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.dob")), kOldCopy);
        {
            TfrmKORVEX w;
            w.ServerURL = url;
            ShowWindow(w);
            ModalAnswerer answers;
            const QString other = kTeacher + QLatin1Char(':') + kPassword;
            DownloadThroughWindow(w, answers, {other, other, other});
            QCOMPARE(answers.messages, QStringList{kLoginRefused});
            QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dob"))), kOldCopy);
        }
        TfrmKORVEX w;
        w.ServerURL = url;
        ShowWindow(w);
        ModalAnswerer answers;
        DownloadThroughWindow(w, answers, {QStringLiteral("igazgato:Iskola-2026")});
        QCOMPARE(answers.messages, QStringList{});
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dob"))), ReadFile(database));
    }
};

KORVEX_TEST_MAIN(TestServerLogin)
#include "test_server_login.moc"
