// The whole road of a result through the school's own central server (server/korvex.php under
// PHP's built-in web server): an exam is sent, a teacher downloads the database and finds the
// record there, and a re-send from the upload list does not store it twice.

#include "common/clock.h"
#include "common/codepage.h"
#include "shell/receipts.h"
#include "shell/uMain.h"
#include "tests/support/exam.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QAbstractItemModel>
#include <QProcess>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

const QDateTime kNow(QDate(2025, 3, 10), QTime(9, 0));

// korvex.php served by "php -S" from a folder of its own, on a free port of 127.0.0.1. A program
// that cannot start PHP itself (the Windows build under Wine) is given a fresh one that its runner
// started: KORVEX_TEST_CENTRAL_SERVER=PORT|DOCUMENT_FOLDER.
class CentralServer {
public:
    CentralServer()
    {
        if (const QStringList given = qEnvironmentVariable("KORVEX_TEST_CENTRAL_SERVER").split(QLatin1Char('|'));
            given.size() == 2) {
            m_port = given[0].toUShort();
            m_given = given[1];
            return;
        }
        QFile::copy(QStringLiteral(KORVEX_SOURCE_DIR "/server/korvex.php"), m_docroot.filePath(QStringLiteral("korvex.php")));
        // The script's library beside it, as the package lays it out.
        const QDir lib(QStringLiteral(KORVEX_SOURCE_DIR "/server/lib"));
        QDir(m_docroot.path()).mkdir(QStringLiteral("lib"));
        for (const QString& name : lib.entryList(QDir::Files))
            QFile::copy(lib.filePath(name), m_docroot.filePath(QStringLiteral("lib/") + name));
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        m_php.setProcessChannelMode(QProcess::MergedChannels);
        m_php.start(QStringLiteral("php"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(m_port),
                                            QStringLiteral("-t"), m_docroot.path()});
    }
    ~CentralServer()
    {
        m_php.kill();
        m_php.waitForFinished();
    }
    // Waits until the server answers; false when PHP is missing or does not start.
    bool ready()
    {
        if (m_given.isEmpty() && !m_php.waitForStarted(5000))
            return false;
        return WaitFor([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            return socket.waitForConnected(100);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }
    QByteArray database() const
    {
        return ReadFile(QDir(m_given.isEmpty() ? m_docroot.path() : m_given).filePath(QStringLiteral("korvex.dob")));
    }

private:
    QString m_given;
    QTemporaryDir m_docroot;
    quint16 m_port = 0;
    QProcess m_php;
};

}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void init() { korvex::SetCurrentMoment(kNow); }
    void cleanup() { korvex::SetCurrentMoment(std::nullopt); }

    void examPostedDownloadedAndResent()
    {
        CentralServer server;
        QVERIFY2(server.ready(), "php -S did not start (is php-cli installed?)");
        TempFolder school;

        // A class-5 pupil's exam, sent with the data-send password.
        const QDate born = kNow.date().addDays(-4300);
        const QString record = QStringLiteral("v,2024/2025,5,Kovács Éva,%1,98765432101,13,10,10,8,7,6,75,75,75,5")
                                   .arg(born.toString(QStringLiteral("yyyy.MM.dd.")));
        {
            TfrmKORVEX pupil;
            pupil.ServerURL = server.url();
            ShowWindow(pupil);
            RunExam(pupil, {QStringLiteral("kovács Éva"), QStringLiteral("98765432101"), born},
                    {{10, 2}, {8, 1}, {6, 0}, {75, 0}, {5, 70}});
            QVERIFY(!pupil.btnSendDatas->isHidden());
            ModalAnswerer answers;
            AnswerSendDialog(answers, QStringLiteral("Kelvora"));
            QTest::mouseClick(pupil.btnSendDatas, Qt::LeftButton);
            QCOMPARE(answers.messages, QStringList{QStringLiteral("Az adatokat sikeresen továbbítottuk.")});
            QVERIFY(!pupil.isVisible());
        }
        // Kept locally in the 8-bit code page, stored centrally in UTF-8, each as one CR LF line.
        QCOMPARE(ReadFile(school.file(QStringLiteral("korvex.dod"))), korvex::EncodeText(record + QStringLiteral("\r\n")).value());
        QCOMPARE(server.database(), (record + QStringLiteral("\r\n")).toUtf8());

        // The upload list sends the stored record again: the server keeps it once.
        {
            TfrmKORVEX teacher;
            teacher.ServerURL = server.url();
            ShowWindow(teacher);
            TypeCommand(teacher, QStringLiteral("kolbenatrix"));
            QVERIFY(!teacher.pTransmitter->isHidden());
            QAbstractItemModel* rows = teacher.sgTransmitter->model();
            QCOMPARE(rows->rowCount(), 1);
            QCOMPARE(rows->index(0, 0).data().toString(), record);
            teacher.sgTransmitter->setCurrentIndex(rows->index(0, 0));
            ModalAnswerer answers;
            teacher.sgTransmitterDblClick();
            QCOMPARE(answers.messages, QStringList{QStringLiteral("Az adatokat sikeresen továbbítottuk.")});
        }
        QCOMPARE(server.database(), (record + QStringLiteral("\r\n")).toUtf8());

        // A teacher elsewhere downloads the database and finds the record in it.
        TempFolder office;
        TfrmKORVEX teacher;
        teacher.ServerURL = server.url();
        ShowWindow(teacher);
        ModalAnswerer answers;
        TypeCommand(teacher, QStringLiteral("frison"));
        QCOMPARE(teacher.Mode(), QStringLiteral("LETÖLTÉS"));
        QCOMPARE(answers.messages, QStringList());
        QCOMPARE(ReadFile(office.file(QStringLiteral("korvex.dob"))), server.database());
        QVERIFY(QString::fromUtf8(ReadFile(office.file(QStringLiteral("korvex.dob")))).contains(record));
    }

    // The central server down during the exam: the record waits on the PC; at the next start,
    // with the server back, it goes there by itself, once, and the server's receipt marks it.
    void waitingRecordReachesServerAtNextStart()
    {
        TempFolder school;
        QTcpServer nobody;
        nobody.listen(QHostAddress::LocalHost, 0);
        const QString down = QStringLiteral("http://127.0.0.1:%1/").arg(nobody.serverPort());
        nobody.close();
        {
            TfrmKORVEX pupil;
            pupil.ServerURL = down;
            ShowWindow(pupil);
            FinishExamDirectly(pupil);
            ModalAnswerer answers;
            AnswerSendDialog(answers, QStringLiteral("Kelvora"));
            QTest::mouseClick(pupil.btnSendDatas, Qt::LeftButton);
            QCOMPARE(answers.messages.size(), 1);
            QVERIFY(answers.messages[0].startsWith(QStringLiteral("Az adatokat nem tudtuk elküldeni.")));
        }
        const QByteArray record = "e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18\r\n";
        QCOMPARE(ReadFile(school.file(QStringLiteral("korvex.dod"))), record);

        CentralServer server;
        QVERIFY2(server.ready(), "php -S did not start (is php-cli installed?)");
        for (int start = 0; start < 2; ++start) {
            ModalAnswerer answers;
            TfrmKORVEX next;
            next.ServerURL = server.url();
            ShowWindow(next);
            // (Under Wine the runner's one server also holds the records of the test before.)
            QVERIFY(WaitFor([&] { return next.Receipts->Loaded() && !next.Receipts->Sending() && server.database().contains(record); }, 10000));
            QCOMPARE(answers.opened, 0);
        }
        QCOMPARE(server.database().count(record), 1);
        QVERIFY(ReadFile(school.file(QStringLiteral("korvex_receipts.dat"))).contains("\r\nD "));
        QCOMPARE(ReadFile(school.file(QStringLiteral("korvex.dod"))), record);
    }
};

KORVEX_TEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
