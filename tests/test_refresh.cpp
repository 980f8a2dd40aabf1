// The refresh of the database copy against a real nginx configured by the korvex-server
// package's own example (tests/support/korvex_nginx.sh), over random histories of the server's
// file: appends of random sizes, a replaced file, a shorter file (restored from a backup), the
// same size with other bytes (as the teacher's copy), a transfer cut in the middle, and a proxy
// in between. After each
// refresh the copy is the server's file byte for byte (or, after a cut, the earlier copy with the
// failure message). The seed is printed; KORVEX_REFRESH_SEED repeats a history.

#include "shell/uMain.h"
#include "statistics/kept_table.h"
#include "tests/support/testing.h"
#include "tests/support/tunnel_proxy.h"
#include "tests/support/window.h"
#include "transfer/http_client.h"

#include <QDateTime>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace {

const QString kScript = QStringLiteral(KORVEX_SOURCE_DIR "/tests/support/korvex_nginx.sh");
const QString kDownloadFailed = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\n\nLehetséges hibák:\n - Nincs internet kapcsolat?\n"
    " - Nem érhető el a központi szerver, karbantartás?\n\n(Esetleg próbálja meg később.)");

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

// Records of random lengths (names and identifiers of varying width).
QByteArray RandomRecords(QRandomGenerator& random, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QByteArray("Tanulo") + QByteArray::number(random.bounded(1, 1 << 30)).repeated(random.bounded(1, 4));
        bytes += (random.bounded(2) ? "e," : "v,") + QByteArray("2021/2022,") + QByteArray::number(random.bounded(1, 9)) + ',' + name +
                 ",2012.05.03.," + QByteArray::number(random.bounded(10000000, 99999999)) + "123";
        for (int n = 0; n < 10; ++n)
            bytes += ',' + QByteArray::number(random.bounded(0, 76));
        bytes += "\r\n";
    }
    return bytes;
}

}  // namespace

class TestRefresh : public QObject {
    Q_OBJECT

    QTemporaryDir m_server;
    QString m_url;
    qint64 m_time = 0;

    QString ServerFile(const char* name) const { return m_server.filePath(QLatin1String(name)); }

    // The server's file replaced, with a modification time of its own (as time passes between
    // two changes on a real server: nginx's entity tag is the time and the size).
    void Serve(const QByteArray& bytes)
    {
        QFile file(ServerFile("lib/korvex.dob"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        QVERIFY(file.flush());  // before the time is set, or the write sets it again
        m_time += 10;
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(m_time), QFileDevice::FileModificationTime));
    }

    // The Apache example in front of the same PHP: its URL of the one school (empty: not started).
    QString StartApache()
    {
        QByteArray output;
        if (Run(QStringLiteral("bash"), {QStringLiteral(KORVEX_SOURCE_DIR "/tests/support/korvex_apache.sh"), QStringLiteral("start"),
                                         m_server.filePath(QStringLiteral("apache")), m_server.path()},
                &output) != 0) {
            qWarning("Apache did not start: %s", output.constData());
            return {};
        }
        return QStringLiteral("https://127.0.0.1:%1/korvex/").arg(QString::fromLatin1(output.trimmed().split(' ').value(0)));
    }
    void StopApache()
    {
        Run(QStringLiteral("bash"), {QStringLiteral(KORVEX_SOURCE_DIR "/tests/support/korvex_apache.sh"), QStringLiteral("stop"), m_server.filePath(QStringLiteral("apache"))});
    }

private slots:
    void initTestCase()
    {
#ifndef Q_OS_LINUX
        QSKIP("The central server of this test is Debian's nginx.");
#endif
        QVERIFY(m_server.isValid());
        QByteArray output;
        QCOMPARE(Run(QStringLiteral("bash"), {kScript, QStringLiteral("start"), m_server.path()}, &output) == 0 ? QByteArray() : output,
                 QByteArray());
        m_url = QStringLiteral("https://127.0.0.1:%1/").arg(QString::fromLatin1(ReadFile(ServerFile("port")).trimmed()));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(ServerFile("ca.pem")));
        QSslConfiguration::setDefaultConfiguration(tls);
        QCOMPARE(Run(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")}, &output, "titok"), 0);
        QFile passwords(ServerFile("etc/teachers.htpasswd"));
        QVERIFY(passwords.open(QIODevice::Append));
        passwords.write("tanar:" + output.trimmed() + '\n');
        m_time = QDateTime::currentSecsSinceEpoch() - 100000;
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
    }
    void cleanupTestCase()
    {
        qunsetenv("https_proxy");
        if (m_server.isValid())
            Run(QStringLiteral("bash"), {kScript, QStringLiteral("stop"), m_server.path()});
    }

    void randomHistories()
    {
        const quint32 seed = qEnvironmentVariableIsSet("KORVEX_REFRESH_SEED") ? quint32(qEnvironmentVariableIntValue("KORVEX_REFRESH_SEED"))
                                                                               : 20261216u;
        qInfo("seed %u (KORVEX_REFRESH_SEED=%u repeats this run)", seed, seed);
        QRandomGenerator random(seed);
        TestTunnelProxy proxy;
        int joined = 0, whole = 0, cut = 0, throughProxy = 0;
        for (int history = 0; history < 4; ++history) {
            TempFolder folder;
            const QString copyPath = folder.file(QStringLiteral("korvex.dob"));
            QByteArray served = RandomRecords(random, random.bounded(1, 300));
            Serve(served);
            TfrmKORVEX w;
            w.ServerURL = m_url;
            ModalAnswerer answers;
            answers.thenLogin(QStringLiteral("tanar"), QStringLiteral("titok"));
            w.DownloadDatabase();
            QCOMPARE(answers.opened, 1);
            QCOMPARE(ReadFile(copyPath), served);
            int boxes = 1;

            for (int step = 0; step < 8; ++step) {
                const QByteArray before = ReadFile(copyPath);
                const int kind = random.bounded(10);
                QString what;
                bool cutNow = false;
                if (kind < 5) {
                    served += RandomRecords(random, random.bounded(0, 400));
                    what = QStringLiteral("append");
                } else if (kind == 5) {
                    served = RandomRecords(random, random.bounded(1, 500));
                    what = QStringLiteral("replaced");
                } else if (kind == 6) {
                    served.truncate(served.lastIndexOf('\n', random.bounded(qsizetype(1), served.size())) + 1);
                    if (served.isEmpty())
                        served = RandomRecords(random, 1);
                    what = QStringLiteral("shorter");
                } else if (kind == 7 && ReadFile(copyPath) == served) {
                    // Written anew in place at the size of the teacher's copy. (A file changed in
                    // place that also grew past the copy, with the change before the overlap, is
                    // no append and is not told apart: the server only appends.)
                    const qsizetype firstLine = served.indexOf('\n') + 1;
                    for (int n = 0; n < 3 && served.size() > firstLine + 10; ++n) {
                        const qsizetype at = random.bounded(firstLine, served.size());
                        if (served[at] >= '0' && served[at] <= '8')
                            served[at] = char(served[at] + 1);
                    }
                    what = QStringLiteral("same size, other bytes");
                } else if (kind == 7) {
                    served += RandomRecords(random, random.bounded(1, 50));
                    what = QStringLiteral("append");
                } else {
                    served += RandomRecords(random, random.bounded(300, 800));
                    cutNow = true;
                    what = QStringLiteral("cut");
                }
                Serve(served);
                const bool viaProxy = cutNow || random.bounded(3) == 0;
                if (viaProxy) {
                    qputenv("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort()).toLatin1());
                    ++throughProxy;
                }
                proxy.cutAfter = cutNow ? 16000 : -1;
                const qint64 passed = proxy.toClient;
                answers.messages.clear();
                w.DownloadDatabase();
                qunsetenv("https_proxy");
                const QString where = QStringLiteral("history %1, step %2 (%3)").arg(history).arg(step).arg(what);
                QCOMPARE(proxy.toClient > passed, viaProxy);
                if (cutNow) {
                    ++cut;
                    ++boxes;
                    QVERIFY2(answers.messages == QStringList{kDownloadFailed}, qPrintable(where));
                    QVERIFY2(ReadFile(copyPath) == before, qPrintable(where));
                    QVERIFY2(!QFile::exists(folder.file(QStringLiteral("korvex_backup.dob"))), qPrintable(where));
                } else {
                    QVERIFY2(answers.messages.isEmpty(), qPrintable(where + QLatin1Char(' ') + answers.messages.join(QLatin1Char('|'))));
                    QVERIFY2(ReadFile(copyPath) == served, qPrintable(where));
                    // The earlier copy is the backup, unless the server said it rewrote its file
                    // since: then the backup is the new copy's twin (nothing the server forgot).
                    QVERIFY2(ReadFile(folder.file(QStringLiteral("korvex_backup.dob"))) ==
                                 (w.httpKORVEX->LastReport().copyRewritten ? served : before),
                             qPrintable(where));
                    if (what == QStringLiteral("append"))
                        QVERIFY2(!w.httpKORVEX->LastReport().copyRewritten, qPrintable(where));
                    (w.httpKORVEX->LastReport().joined ? joined : whole)++;
                }
                // The login was asked once for the run; the only other boxes are the failure messages.
                QVERIFY2(answers.opened == boxes, qPrintable(where));
            }
        }
        qInfo("refreshes joined %d, whole %d, cut %d; through the proxy %d", joined, whole, cut, throughProxy);
        QVERIFY(joined > 0 && whole > 0 && cut > 0 && throughProxy > 0);
    }

    // The data-protection officer's erasure and correction (korvex-server, on the one school of
    // the nginx example and through the Apache example in front of the same PHP): after each, a
    // teacher's refresh leaves the copy equal to the server's file, and neither the copy nor the
    // backup holds an erased record or a corrected old value.
    void forgetting()
    {
        const QString apacheUrl = StartApache();
        QVERIFY(!apacheUrl.isEmpty());
        qputenv("KORVEX_SERVER_CONFIG", ServerFile("etc/server.ini").toLocal8Bit());
        const auto command = [&](const QStringList& arguments) {
            QByteArray said;
            const int status = Run(QStringLiteral("php"),
                                   QStringList{QStringLiteral(KORVEX_SOURCE_DIR "/server/korvex-server"), QStringLiteral("--docroot"), ServerFile("www")} +
                                       arguments,
                                   &said);
            return status == 0 ? QByteArray() : said;
        };
        const auto record = [](const char* id, const char* name) {
            return QByteArray("e,2025/2026,4,") + name + ",2012.05.03.," + id + ",40,35,38,30,33,30,25,20,22,18\r\n";
        };
        QRandomGenerator random(7);
        for (const QString& url : {m_url, apacheUrl}) {
            TempFolder folder;
            const QString copyPath = folder.file(QStringLiteral("korvex.dob"));
            const QString backupPath = folder.file(QStringLiteral("korvex_backup.dob"));
            Serve(RandomRecords(random, 50) + record("11111111111", "Elfelejtendő Tanuló") + RandomRecords(random, 50) +
                  record("22222222222", "Régi Név") + RandomRecords(random, 30));
            TfrmKORVEX w;
            w.ServerURL = url;
            ModalAnswerer answers;
            answers.thenLogin(QStringLiteral("tanar"), QStringLiteral("titok"));
            w.DownloadDatabase();
            QCOMPARE(ReadFile(copyPath), ReadFile(ServerFile("lib/korvex.dob")));
            // Each change, then new posts or none; then the refresh.
            const QList<QPair<QStringList, QByteArray>> changes = {
                {{QStringLiteral("erase-pupil"), QStringLiteral("11111111111")}, "Elfelejtendő"},
                {{QStringLiteral("correct-pupil"), QStringLiteral("22222222222"), QStringLiteral("--name"), QStringLiteral("Új Név")}, "Régi Név"},
                {{QStringLiteral("correct-pupil"), QStringLiteral("22222222222"), QStringLiteral("--name"), QStringLiteral("Újabb Névvel")}, "Új Név"},
            };
            for (int i = 0; i < changes.size(); ++i) {
                // A refresh first, so that the backup is a copy of the same generation; the
                // statistics opened on it keep its table.
                w.DownloadDatabase();
                {
                    korvex::StatisticsTable table;
                    QStringList terms;
                    korvex::OpenStatisticsTable(copyPath, korvex::DefaultLevels, table, terms);
                }
                QVERIFY((ReadFile(korvex::KeptTablePath(copyPath)) + ReadFile(korvex::SecondKeptTablePath(copyPath))).contains(changes[i].second));
                QCOMPARE(command(changes[i].first), QByteArray());
                if (i != 1) {
                    QFile file(ServerFile("lib/korvex.dob"));
                    QVERIFY(file.open(QIODevice::Append));
                    file.write(RandomRecords(random, i + 1));
                }
                answers.messages.clear();
                w.DownloadDatabase();
                const QString where = url + QStringLiteral(", change ") + QString::number(i);
                QVERIFY2(answers.messages.isEmpty(), qPrintable(where));
                QVERIFY2(ReadFile(copyPath) == ReadFile(ServerFile("lib/korvex.dob")), qPrintable(where));
                QVERIFY2(!w.httpKORVEX->LastReport().joined, qPrintable(where));
                QVERIFY2(!ReadFile(copyPath).contains(changes[i].second), qPrintable(where));
                QVERIFY2(!ReadFile(backupPath).contains(changes[i].second), qPrintable(where));
                QVERIFY2(ReadFile(backupPath) == ReadFile(copyPath), qPrintable(where));
                QVERIFY2(!QFile::exists(korvex::KeptTablePath(copyPath)) && !QFile::exists(korvex::SecondKeptTablePath(copyPath)), qPrintable(where));
            }
            // The next post is joined again, and the backup is then the copy before it.
            const QByteArray before = ReadFile(copyPath);
            QFile file(ServerFile("lib/korvex.dob"));
            QVERIFY(file.open(QIODevice::Append));
            file.write(RandomRecords(random, 3));
            file.close();
            w.DownloadDatabase();
            QVERIFY(w.httpKORVEX->LastReport().joined);
            QCOMPARE(ReadFile(copyPath), ReadFile(ServerFile("lib/korvex.dob")));
            QCOMPARE(ReadFile(backupPath), before);
        }
        qunsetenv("KORVEX_SERVER_CONFIG");
        StopApache();
    }

    // The same on the PostgreSQL store (a cluster of its own, server/tests/pg_cluster.sh) behind
    // both web servers: records posted through the web server, then the erasure and the
    // corrections; the server's file is what a whole download gives.
    void forgettingPostgresql()
    {
        struct Cluster {
            QProcess process;
            QString ini;
            QByteArray fileStore;
            ~Cluster()
            {
                if (!fileStore.isEmpty()) {
                    QFile file(ini);
                    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                        file.write(fileStore);
                }
                qunsetenv("KORVEX_SERVER_CONFIG");
                process.closeWriteChannel();
                if (!process.waitForFinished(60000))
                    process.kill();
            }
        } cluster;
        cluster.process.start(QStringLiteral("bash"), {QStringLiteral(KORVEX_SOURCE_DIR "/server/tests/pg_cluster.sh")});
        QVERIFY(cluster.process.waitForStarted(10000));
        QByteArray line;
        while (!line.endsWith('\n') && (cluster.process.canReadLine() || cluster.process.waitForReadyRead(60000)))
            line += cluster.process.readLine();
        if (line.startsWith("SKIP"))
            QSKIP(line.trimmed().constData());
        QVERIFY2(line.startsWith("READY "), line.constData());
        cluster.ini = ServerFile("etc/server.ini");
        cluster.fileStore = ReadFile(cluster.ini);
        {
            QFile file(cluster.ini);
            QVERIFY(file.open(QIODevice::Append));
            file.write('\n' + ReadFile(QString::fromLocal8Bit(line.mid(6).trimmed())));
        }
        qputenv("KORVEX_SERVER_CONFIG", cluster.ini.toLocal8Bit());
        const auto command = [&](const QStringList& arguments) {
            QByteArray said;
            const int status = Run(QStringLiteral("php"), QStringList{QStringLiteral(KORVEX_SOURCE_DIR "/server/korvex-server")} + arguments, &said);
            return status == 0 ? QByteArray() : said;
        };
        QCOMPARE(command({QStringLiteral("init")}), QByteArray());

        const QString apacheUrl = StartApache();
        QVERIFY(!apacheUrl.isEmpty());
        const QString ca = ServerFile("ca.pem");
        // Each record posted as an exam PC posts it; the server's file: a whole download.
        const auto post = [&](const QString& url, const QByteArray& records) {
            int failed = 0;
            for (const QByteArray& record : records.split('\n')) {
                if (record.trimmed().isEmpty())
                    continue;
                QByteArray said;
                failed += Run(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"), ca,
                                                       QStringLiteral("--data-urlencode"), QStringLiteral("korvex@-"), url + QStringLiteral("korvex.php")},
                              &said, record.trimmed()) != 0;
            }
            return failed;
        };
        const auto served = [&](const QString& url) {
            QByteArray bytes;
            Run(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("--cacert"), ca, QStringLiteral("-u"), QStringLiteral("tanar:titok"),
                                         url + QStringLiteral("korvex.dob")},
                &bytes);
            return bytes;
        };
        QRandomGenerator random(11);
        int round = 0;
        for (const QString& url : {m_url, apacheUrl}) {
            // Each round its own pupils (the records of the round before stay on the server).
            const QByteArray erased = "3333333333" + QByteArray::number(round);
            const QByteArray corrected = "4444444444" + QByteArray::number(round);
            const QByteArray oldName = "Régi Név" + QByteArray::number(round), newName = "Új Név" + QByteArray::number(round);
            const QByteArray forgotten = "Elfelejtendő Tanuló" + QByteArray::number(round);
            ++round;
            QCOMPARE(post(url, RandomRecords(random, 20) + "e,2025/2026,4," + forgotten + ",2012.05.03.," + erased +
                                   ",40,35,38,30,33,30,25,20,22,18\r\n" + RandomRecords(random, 20) + "e,2025/2026,4," + oldName +
                                   ",2012.05.03.," + corrected + ",40,35,38,30,33,30,25,20,22,18\r\n" + RandomRecords(random, 10)),
                     0);
            TempFolder folder;
            const QString copyPath = folder.file(QStringLiteral("korvex.dob"));
            const QString backupPath = folder.file(QStringLiteral("korvex_backup.dob"));
            TfrmKORVEX w;
            w.ServerURL = url;
            ModalAnswerer answers;
            answers.thenLogin(QStringLiteral("tanar"), QStringLiteral("titok"));
            w.DownloadDatabase();
            QCOMPARE(ReadFile(copyPath), served(url));
            QVERIFY(ReadFile(copyPath).contains(forgotten));
            const QList<QPair<QStringList, QByteArray>> changes = {
                {{QStringLiteral("erase-pupil"), QString::fromLatin1(erased)}, forgotten},
                {{QStringLiteral("correct-pupil"), QString::fromLatin1(corrected), QStringLiteral("--name"), QString::fromUtf8(newName)}, oldName},
            };
            for (int i = 0; i < changes.size(); ++i) {
                w.DownloadDatabase();
                QCOMPARE(command(changes[i].first), QByteArray());
                if (i == 0)
                    QCOMPARE(post(url, RandomRecords(random, 2)), 0);
                answers.messages.clear();
                w.DownloadDatabase();
                const QString where = url + QStringLiteral(", PostgreSQL, change ") + QString::number(i);
                QVERIFY2(answers.messages.isEmpty(), qPrintable(where + QLatin1Char(' ') + answers.messages.join(QLatin1Char('|'))));
                QVERIFY2(ReadFile(copyPath) == served(url), qPrintable(where));
                QVERIFY2(w.httpKORVEX->LastReport().copyRewritten, qPrintable(where));
                QVERIFY2(!ReadFile(copyPath).contains(changes[i].second), qPrintable(where));
                QVERIFY2(!ReadFile(backupPath).contains(changes[i].second), qPrintable(where));
                QVERIFY2(ReadFile(backupPath) == ReadFile(copyPath), qPrintable(where));
                QVERIFY2(!QFile::exists(korvex::KeptTablePath(copyPath)) && !QFile::exists(korvex::SecondKeptTablePath(copyPath)), qPrintable(where));
            }
            QVERIFY(ReadFile(copyPath).contains(newName));
            // The next post is joined again, and the backup is then the copy before it.
            const QByteArray before = ReadFile(copyPath);
            QCOMPARE(post(url, RandomRecords(random, 3)), 0);
            w.DownloadDatabase();
            QVERIFY(w.httpKORVEX->LastReport().joined);
            QCOMPARE(ReadFile(copyPath), served(url));
            QCOMPARE(ReadFile(backupPath), before);
        }
        StopApache();
    }
};

KORVEX_TEST_MAIN(TestRefresh)
#include "test_refresh.moc"
