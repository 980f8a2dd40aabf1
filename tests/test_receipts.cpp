// The server's receipt of a post and what it makes of a record, through the window and against
// test servers on 127.0.0.1: only a receipt makes a record delivered; waiting records go out by
// themselves at the next start, oldest first, a few a second, without holding the window or
// delaying a run's countdown; the upload list marks them and sends all of them on one key; the
// retention setting removes only delivered records older than it.

#include "common/clock.h"
#include "common/codepage.h"
#include "results/receipts.h"
#include "shell/receipts.h"
#include "shell/record_rows_model.h"
#include "shell/uMain.h"
#include "tests/support/exam.h"
#include "tests/support/http_server.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"
#include "transfer/http_client.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QPointer>
#include <QTableView>
#include <QTcpSocket>

using namespace korvex;

namespace {

const QDateTime kNow(QDate(2025, 3, 10), QTime(9, 0));
const QString kSendSucceeded = QStringLiteral("Az adatokat sikeresen továbbítottuk.");
const QString kSendFailed = QStringLiteral(
    "Az adatokat nem tudtuk elküldeni.\n\nLehetséges hibák:\n - Nincs internet kapcsolat?\n"
    " - Nem érhető el a központi szerver, karbantartás?\n\n"
    "(Az adatok a helyi gépen mentésre kerültek, de mielőbb szóljon a program készítőjének.)");
// The record of FinishExamDirectly.
const QString kFinishedRecord = QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");

// Record n of a results file (n from 0).
QByteArray Record(int n)
{
    return QStringLiteral("v,2024/2025,%1,Tanuló %2,2012.05.03.,7%3,10,9,8,7,6,5,4,3,2,1")
        .arg(n % 8 + 1)
        .arg(n)
        .arg(n, 10, 10, QLatin1Char('0'))
        .toLatin1();
}

QByteArray Lines(int first, int count)
{
    QByteArray bytes;
    for (int n = first; n < first + count; ++n)
        bytes += Record(n) + "\r\n";
    return bytes;
}

QString Text(const QByteArray& record)
{
    return DecodeText(record);
}

// A central server as the program needs it: each record kept once, every post answered with its
// receipt ("stored" or "duplicate"), after `answerDelay` ms. While `down`, every post gets 503.
// `refuse` records get 400, as the server answers a malformed one.
class ReceiptServer : public TestHttpServer {
public:
    ReceiptServer()
    {
        clock.start();
        handler = [this](QTcpSocket* socket, const Request& request) {
            arrivals << clock.elapsed();
            const QByteArray value = request.body.mid(int(strlen("korvex=")));
            const QString record = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray(value).replace('+', ' ')));
            posted << record;
            if (down) {
                Send(socket, 503, "Content-Length: 0\r\n", {}, true);
                return;
            }
            if (refuse.contains(record)) {
                Send(socket, 400, "Content-Length: 17\r\n", "field 3 is empty\n", true);
                return;
            }
            const bool duplicate = stored.contains(record);
            if (!duplicate)
                stored << record;
            const QByteArray word = duplicate ? "duplicate" : "stored";
            QPointer<QTcpSocket> alive(socket);
            QTimer::singleShot(answerDelay, this, [alive, word] {
                if (alive)
                    Send(alive, 200, "Korvex-Receipt: " + word + "\r\nContent-Length: " + QByteArray::number(word.size() + 1) + "\r\n",
                         word + "\n", true);
            });
        };
    }
    bool down = false;
    int answerDelay = 0;
    QStringList refuse;
    QStringList posted;  // every post, in order
    QStringList stored;  // each record once
    QList<qint64> arrivals;
    QElapsedTimer clock;
};

// What the files of the folder say of each record: "W", "D" or "E" per record of the results
// file, in its order (identical records once).
QString StatesOnDisk(const TempFolder& folder)
{
    const QByteArray results = ReadFile(folder.file(kResultsFileName));
    std::vector<QByteArray> keys;
    for (const QByteArray& line : results.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.size() > 16)
            keys.push_back(RecordKey(trimmed));
    }
    const Receipts receipts = Receipts::Reconcile(keys, ReadFile(folder.file(kReceiptsFileName)), kNow);
    QString states;
    for (const QByteArray& key : receipts.Keys())
        states += QChar::fromLatin1(char(receipts.EntryOf(key).state));
    return states;
}

// A receipts file that knows the records by their states: "D" (delivered at `when`), "W" or "E".
QByteArray ReceiptsFile(const QList<QByteArray>& records, const QString& states, const QDateTime& when = kNow)
{
    QByteArray bytes = kReceiptsHeader + "\r\n";
    for (int i = 0; i < records.size(); ++i) {
        const char state = states[i].toLatin1();
        bytes += QByteArray(1, state) + ' ' + RecordKey(records[i]);
        if (state != 'W')
            bytes += ' ' + when.toUTC().toString(Qt::ISODate).toLatin1();
        bytes += "\r\n";
    }
    return bytes;
}

// The message box gone and the window active again, as keys need it.
bool ReadyForKeys(TfrmKORVEX& w)
{
    if (!WaitFor([] { return !QApplication::activeModalWidget(); }))
        return false;
    // A busy machine (Wine above all) may take a moment and more than one request to give the
    // window the keys back after a box closed.
    return WaitFor([&w] {
        if (!w.isActiveWindow())
            w.activateWindow();
        return w.isActiveWindow();
    }, 15000);
}

bool SendingStopped(TfrmKORVEX& w, int milliseconds = 10000)
{
    return WaitFor([&w] { return w.Receipts->Loaded() && !w.Receipts->Sending(); }, milliseconds);
}

}  // namespace

class TestReceiptsWindow : public QObject {
    Q_OBJECT

private slots:
    void init() { SetCurrentMoment(kNow); }
    void cleanup() { SetCurrentMoment(std::nullopt); }

    // Only an answer of success with a receipt makes the exam's record delivered; the pupil's
    // message is the same as ever.
    void receiptMakesDelivered_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("stored") << 200 << QByteArray("Korvex-Receipt: stored\r\n") << QByteArray("stored\n") << true;
        QTest::newRow("duplicate") << 200 << QByteArray("Korvex-Receipt: duplicate\r\n") << QByteArray("already stored\n") << true;
        QTest::newRow("erased") << 200 << QByteArray("Korvex-Receipt: erased\r\n") << QByteArray("erased\n") << true;
        QTest::newRow("spaces around the value") << 200 << QByteArray("Korvex-Receipt:   stored  \r\n") << QByteArray() << true;
        QTest::newRow("the header's name in other letters") << 200 << QByteArray("korvex-receipt: stored\r\n") << QByteArray() << true;
        QTest::newRow("201") << 201 << QByteArray("Korvex-Receipt: stored\r\n") << QByteArray() << true;
        QTest::newRow("200 without a receipt") << 200 << QByteArray() << QByteArray("stored\n") << false;
        QTest::newRow("the script's source handed out")
            << 200 << QByteArray("Content-Disposition: inline\r\n") << QByteArray("<?php\n// KORVEX central server.\n") << false;
        QTest::newRow("another value") << 200 << QByteArray("Korvex-Receipt: ok\r\n") << QByteArray() << false;
        QTest::newRow("the value in other letters") << 200 << QByteArray("Korvex-Receipt: Stored\r\n") << QByteArray() << false;
        QTest::newRow("two values") << 200 << QByteArray("Korvex-Receipt: stored, duplicate\r\n") << QByteArray() << false;
        QTest::newRow("an empty value") << 200 << QByteArray("Korvex-Receipt: \r\n") << QByteArray() << false;
        QTest::newRow("500 with a receipt") << 500 << QByteArray("Korvex-Receipt: stored\r\n") << QByteArray() << false;
    }
    void receiptMakesDelivered()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(bool, delivered);
        TempFolder folder;
        FinishedExam exam;
        exam.server.status = status;
        exam.server.headers = headers;
        exam.server.body = body;
        ModalAnswerer answers;
        AnswerSendDialog(answers, QStringLiteral("Kelvora"));
        QTest::mouseClick(exam.w.btnSendDatas, Qt::LeftButton);
        QCOMPARE(answers.messages, QStringList{status < 300 ? kSendSucceeded : kSendFailed});
        QCOMPARE(exam.server.requests.size(), 1);
        QVERIFY(!exam.w.isVisible());
        QCOMPARE(StatesOnDisk(folder), QString(delivered ? "D" : "W"));
        QCOMPARE(ReadFile(folder.file(kResultsFileName)), kFinishedRecord.toLatin1() + "\r\n");
    }

    // A post that fails leaves the record waiting; the next start with the server back delivers
    // it within seconds, without any input and without a word, while keys typed into the start
    // panel arrive at once. Then it is not sent again.
    void waitingRecordDeliveredAtNextStart()
    {
        TempFolder folder;
        ReceiptServer server;
        server.down = true;
        {
            TfrmKORVEX w;
            w.ServerURL = server.url();
            ShowWindow(w);
            FinishExamDirectly(w);
            ModalAnswerer answers;
            AnswerSendDialog(answers, QStringLiteral("Kelvora"));
            QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);
            QCOMPARE(answers.messages, QStringList{kSendFailed});
            QVERIFY(!w.isVisible());
        }
        QCOMPARE(StatesOnDisk(folder), QStringLiteral("W"));
        QCOMPARE(server.posted, QStringList{kFinishedRecord});

        server.down = false;
        server.answerDelay = 1500;
        ModalAnswerer answers;
        QElapsedTimer clock;
        clock.start();
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        TypeText(w, QStringLiteral("kiss"));
        QCOMPARE(w.eName->text(), QStringLiteral("kiss"));
        QVERIFY2(clock.elapsed() < 1500, "the keys waited for the post");
        QVERIFY(w.Receipts->Sending());
        QVERIFY(WaitFor([&] { return server.stored.size() == 1; }, 3000));
        QVERIFY(SendingStopped(w, 5000));
        QCOMPARE(server.stored, QStringList{kFinishedRecord});
        QCOMPARE(StatesOnDisk(folder), QStringLiteral("D"));
        QCOMPARE(answers.opened, 0);

        TfrmKORVEX again;
        again.ServerURL = server.url();
        ShowWindow(again);
        QTest::qWait(700);
        QCOMPARE(server.posted.size(), 2);  // the exam's failed post and the one delivery
    }

    // Records that stood in the results file before receipts were kept count as delivered: the
    // first start writes the receipts file and sends nothing. A folder without results gets no file.
    void earlierRecordsAndEmptyFolder()
    {
        ReceiptServer server;
        {
            TempFolder folder;
            WriteFile(folder.file(kResultsFileName), Lines(0, 3));
            TfrmKORVEX w;
            w.ServerURL = server.url();
            ShowWindow(w);
            QTest::qWait(700);
            QCOMPARE(server.posted, QStringList());
            QCOMPARE(StatesOnDisk(folder), QStringLiteral("EEE"));
            QCOMPARE(ReadFile(folder.file(kResultsFileName)), Lines(0, 3));
            // A record appended afterwards waits.
            WriteFile(folder.file(kResultsFileName), Lines(0, 4));
            TfrmKORVEX next;
            next.ServerURL = server.url();
            ShowWindow(next);
            QVERIFY(SendingStopped(next));
            QCOMPARE(server.posted, QStringList{Text(Record(3))});
            QCOMPARE(StatesOnDisk(folder), QStringLiteral("EEED"));
        }
        for (const QByteArray& results : {QByteArray(), QByteArray("\r\nshort\r\n")}) {
            TempFolder folder;
            if (!results.isNull())
                WriteFile(folder.file(kResultsFileName), results);
            TfrmKORVEX w;
            ShowWindow(w);
            QTest::qWait(50);
            QVERIFY(!QFile::exists(folder.file(kReceiptsFileName)));
        }
    }

    // A receipts file that cannot be read (here a folder of that name) is never written over:
    // nothing is taken for delivered, every record goes out (the server answers duplicates), and
    // the results file stays as it was.
    void receiptsFileUnreadable()
    {
        TempFolder folder;
        WriteFile(folder.file(kResultsFileName), Lines(0, 2));
        QVERIFY(QDir(folder.path()).mkdir(kReceiptsFileName));
        ReceiptServer server;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        QVERIFY(SendingStopped(w));
        QCOMPARE(server.stored, (QStringList{Text(Record(0)), Text(Record(1))}));
        QVERIFY(QFileInfo(folder.file(kReceiptsFileName)).isDir());
        QCOMPARE(ReadFile(folder.file(kResultsFileName)), Lines(0, 2));
    }

    // Oldest first, one post at a time, at most five a second; delivered records are not sent.
    void oldestFirstFiveASecond()
    {
        TempFolder folder;
        const int count = 12;
        QList<QByteArray> records;
        for (int n = 0; n < count + 2; ++n)
            records << Record(n);
        WriteFile(folder.file(kResultsFileName), Lines(0, count + 2));
        // The first two delivered, the rest written after the receipts file.
        WriteFile(folder.file(kReceiptsFileName), ReceiptsFile(records.mid(0, 2), QStringLiteral("DD")));
        ReceiptServer server;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        w.PostingKey = QStringLiteral("Abcdefghijklmnopqrstuvwxyz012345");
        ShowWindow(w);
        QVERIFY(WaitFor([&] { return server.stored.size() == count; }, 10000));
        // Each with the school's posting key, as every post.
        for (const TestHttpServer::Request& request : server.requests)
            QCOMPARE(request.header("Korvex-Key"), QByteArray("Abcdefghijklmnopqrstuvwxyz012345"));
        QVERIFY(SendingStopped(w));
        QStringList expected;
        for (int n = 2; n < count + 2; ++n)
            expected << Text(Record(n));
        QCOMPARE(server.posted, expected);
        // Eleven gaps of at least 200 ms between the starts of the posts.
        const qint64 span = server.arrivals.last() - server.arrivals.first();
        QVERIFY2(span >= (count - 1) * 200 - 100, qPrintable(QString::number(span)));
        QCOMPARE(StatesOnDisk(folder), QString(count + 2, QLatin1Char('D')));
    }

    // The sending stops at the first failure (and tries again at the next start), within the
    // post's time limit when the server does not answer; a record the server refuses as malformed
    // stays waiting and the next one follows.
    void stopsAtFirstFailure_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("posts");
        QTest::addColumn<QString>("states");
        QTest::newRow("never answers") << "silent" << 1 << "WWW";
        QTest::newRow("503") << "down" << 1 << "WWW";
        QTest::newRow("200 without a receipt") << "no receipt" << 1 << "WWW";
        QTest::newRow("nobody listening") << "closed" << 0 << "WWW";
        QTest::newRow("the first refused as malformed") << "refuses the first" << 3 << "WDD";
    }
    void stopsAtFirstFailure()
    {
        QFETCH(QString, server);
        QFETCH(int, posts);
        QFETCH(QString, states);
        TempFolder folder;
        WriteFile(folder.file(kResultsFileName), Lines(0, 3));
        WriteFile(folder.file(kReceiptsFileName), kReceiptsHeader + "\r\n");
        ReceiptServer central;
        TestHttpServer plain;
        plain.mode = server == QStringLiteral("silent") ? TestHttpServer::Mode::NeverAnswer : TestHttpServer::Mode::Answer;
        const bool usesPlain = server == QStringLiteral("silent") || server == QStringLiteral("no receipt");
        central.down = server == QStringLiteral("down");
        if (server == QStringLiteral("refuses the first"))
            central.refuse << Text(Record(0));
        if (server == QStringLiteral("closed"))
            central.close();
        TfrmKORVEX w;
        w.ServerURL = usesPlain ? plain.url() : central.url();
        w.httpKORVEX->SetTimeLimits({500, 1000});
        QElapsedTimer clock;
        clock.start();
        ShowWindow(w);
        QVERIFY(SendingStopped(w, 8000));
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(int(usesPlain ? plain.requests.size() : central.requests.size()), posts);
        QCOMPARE(StatesOnDisk(folder), states);
    }

    // While a post waits for a slow server, a run's countdown ticks each second; no post starts
    // during the run, and the rest follow when it has ended.
    void countdownNotDelayed()
    {
        TempFolder folder;
        WriteFile(folder.file(kResultsFileName), Lines(0, 3));
        WriteFile(folder.file(kReceiptsFileName), kReceiptsHeader + "\r\n");
        ReceiptServer server;
        server.answerDelay = 1200;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        QVERIFY(WaitFor([&] { return server.posted.size() == 1; }, 3000));
        QList<qint64> ticks;
        QElapsedTimer clock;
        connect(w.timerKORVEX, &QTimer::timeout, this, [&] { ticks << clock.elapsed(); });
        clock.start();
        QTest::mouseClick(w.btnAddition, Qt::LeftButton);
        QVERIFY(w.timerKORVEX->isActive());
        QVERIFY(WaitFor([&] { return ticks.size() >= 3; }, 6000));
        for (int i = 0; i < 3; ++i) {
            const qint64 gap = ticks[i] - (i == 0 ? 0 : ticks[i - 1]);
            QVERIFY2(gap >= 850 && gap <= 1350, qPrintable(QString::number(gap)));
        }
        QCOMPARE(server.stored.size(), 1);
        QCOMPARE(server.posted.size(), 1);  // nothing more during the run
        w.timerKORVEX->stop();
        QVERIFY(WaitFor([&] { return server.stored.size() == 3; }, 8000));
    }

    // The upload list: waiting rows have a colour and a tooltip of their own, the text stays in
    // the grid's one column, the double click sends as ever, and F5 (also in the grid's context
    // menu) sends every waiting row and says what came of it.
    void uploadListMarksAndSendsWaiting()
    {
        TempFolder folder;
        const QList<QByteArray> records = {Record(0), Record(1), Record(2)};
        WriteFile(folder.file(kResultsFileName), Record(0) + "\r\n" + Record(1) + "\r\nshort\r\n" + Record(2) + "\r\n");
        WriteFile(folder.file(kReceiptsFileName), ReceiptsFile({Record(0)}, QStringLiteral("D")));
        ReceiptServer server;
        server.down = true;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        QVERIFY(SendingStopped(w));
        QCOMPARE(server.posted.size(), 1);  // the first waiting one, then it stopped

        ModalAnswerer answers;
        TypeCommand(w, QStringLiteral("kolbenatrix"));
        QVERIFY(!w.pTransmitter->isHidden());
        QAbstractItemModel* rows = w.sgTransmitter->model();
        QCOMPARE(rows->rowCount(), 3);
        QCOMPARE(rows->columnCount(), 1);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(rows->index(row, 0).data().toString(), Text(records[row]));
        QCOMPARE(rows->index(0, 0).data(Qt::BackgroundRole), QVariant());
        QCOMPARE(rows->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), TRecordRowsModel::WaitingColour);
        QCOMPARE(rows->index(2, 0).data(Qt::BackgroundRole).value<QColor>(), TRecordRowsModel::WaitingColour);
        QCOMPARE(rows->index(0, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Megérkezett a központi szerverre (%1).")
                     .arg(kNow.toLocalTime().toString(QStringLiteral("yyyy. MM. dd. HH:mm"))));
        QCOMPARE(rows->index(1, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Küldésre vár: a központi szerver még nem igazolta, hogy megkapta."));

        // With the server still down: what arrived and what waits.
        QAction* sendWaiting = w.sgTransmitter->findChild<QAction*>(QStringLiteral("actSendWaiting"));
        QVERIFY(sendWaiting && w.sgTransmitter->actions().contains(sendWaiting));
        QCOMPARE(w.sgTransmitter->contextMenuPolicy(), Qt::ActionsContextMenu);
        // Right after the list opened, as a teacher presses it.
        PressKey(w, Qt::Key_F5);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 1; }));
        QCOMPARE(answers.messages[0], QStringLiteral("Megérkezett a központi szerverre: 0 eredmény.\nMég küldésre vár: 2 eredmény.\n\n"
                                                     "A központi szerver nem érhető el, vagy nem igazolta, hogy megkapta az adatokat.\n"
                                                     "(A program a következő indításkor magától is újra megpróbálja.)"));

        server.down = false;
        QVERIFY(ReadyForKeys(w));
        PressKey(w, Qt::Key_F5);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 2; }));
        QCOMPARE(answers.messages[1], QStringLiteral("A küldésre váró eredmények mind megérkeztek a központi szerverre (2 eredmény)."));
        QCOMPARE(server.stored, (QStringList{Text(records[1]), Text(records[2])}));
        for (int row = 0; row < 3; ++row)
            QCOMPARE(rows->index(row, 0).data(Qt::BackgroundRole), QVariant());
        QCOMPARE(StatesOnDisk(folder), QStringLiteral("DDD"));
        QVERIFY(ReadyForKeys(w));
        PressKey(w, Qt::Key_F5);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 3; }));
        QCOMPARE(answers.messages[2], QStringLiteral("Nincs küldésre váró eredmény."));

        // The double click sends the row as ever, delivered or not.
        const qsizetype posted = server.posted.size();
        QVERIFY(ReadyForKeys(w));
        DoubleClickRow(w, 0);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 4; }));
        QCOMPARE(answers.messages[3], kSendSucceeded);
        QCOMPARE(server.posted.size(), posted + 1);
        QCOMPARE(server.posted.last(), Text(records[0]));
        QCOMPARE(ReadFile(folder.file(kResultsFileName)), Record(0) + "\r\n" + Record(1) + "\r\nshort\r\n" + Record(2) + "\r\n");
    }

    // A double click that gets a receipt marks its row at once, and the rows still waiting follow.
    void doubleClickDelivers()
    {
        TempFolder folder;
        WriteFile(folder.file(kResultsFileName), Lines(0, 3));
        WriteFile(folder.file(kReceiptsFileName), kReceiptsHeader + "\r\n");
        ReceiptServer server;
        server.down = true;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        QVERIFY(SendingStopped(w));
        ModalAnswerer answers;
        TypeCommand(w, QStringLiteral("kolbenatrix"));
        server.down = false;
        DoubleClickRow(w, 1);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 1; }));
        QCOMPARE(answers.messages[0], kSendSucceeded);
        QCOMPARE(w.sgTransmitter->model()->index(1, 0).data(Qt::BackgroundRole), QVariant());
        QVERIFY(SendingStopped(w));
        QVERIFY(WaitFor([&] { return server.stored.size() == 3; }));
        QCOMPARE(server.stored, (QStringList{Text(Record(1)), Text(Record(0)), Text(Record(2))}));
        QCOMPARE(StatesOnDisk(folder), QStringLiteral("DDD"));
    }

    // "[KORVEX Kept Results]": delivered records older than its days leave the results file at
    // start, every other byte of it stays; waiting ones stay however old. Without it nothing goes.
    void retention_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("removes");
        QTest::newRow("30 days") << QByteArray("[KORVEX Kept Results]\r\nDays=30\r\n") << true;
        QTest::newRow("no section") << QByteArray() << false;
        QTest::newRow("0 days: for ever") << QByteArray("[KORVEX Kept Results]\r\nDays=0\r\n") << false;
    }
    void retention()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, removes);
        TempFolder folder;
        if (!settings.isEmpty())
            WriteFile(folder.file(QStringLiteral("korvex.ini")), settings);
        // a and e delivered 40 days ago, b 10 days ago, c waiting (written before them all), d
        // from before receipts, counted delivered 40 days ago.
        const QByteArray a = Record(0), b = Record(1), c = Record(2), d = Record(3), e = Record(4);
        const QByteArray results = c + "\r\n" + a + "\r\n\r\nshort\r\n" + b + "\n" + d + "\r\n" + a + "\r\n" + e;
        WriteFile(folder.file(kResultsFileName), results);
        QByteArray receipts = ReceiptsFile({c}, QStringLiteral("W"));
        receipts += ReceiptsFile({a, d, e}, QStringLiteral("DED"), kNow.addDays(-40)).mid(kReceiptsHeader.size() + 2);
        receipts += ReceiptsFile({b}, QStringLiteral("D"), kNow.addDays(-10)).mid(kReceiptsHeader.size() + 2);
        WriteFile(folder.file(kReceiptsFileName), receipts);
        TestHttpServer server;
        server.close();
        {
            TfrmKORVEX w;
            w.ServerURL = server.url();
            QCOMPARE(w.KeepDeliveredDays, removes ? 30 : 0);
            ShowWindow(w);
            QTest::qWait(100);  // the start's first turn of the event loop
        }
        if (removes) {
            QCOMPARE(ReadFile(folder.file(kResultsFileName)), c + "\r\n\r\nshort\r\n" + b + "\n");
            QCOMPARE(StatesOnDisk(folder), QStringLiteral("WD"));
            QCOMPARE(ReadFile(folder.file(kReceiptsFileName)), ReceiptsFile({c}, "W") + ReceiptsFile({b}, "D", kNow.addDays(-10)).mid(kReceiptsHeader.size() + 2));
        } else {
            QCOMPARE(ReadFile(folder.file(kResultsFileName)), results);
            QCOMPARE(StatesOnDisk(folder), QStringLiteral("WDDED"));
        }
    }

    // A number of days that is not one stops the settings' reading with a message; nothing goes.
    void retentionSettingMalformed()
    {
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.ini")), "[KORVEX Kept Results]\r\nDays=-5\r\n\r\n");
        WriteFile(folder.file(kResultsFileName), Lines(0, 2));
        WriteFile(folder.file(kReceiptsFileName), ReceiptsFile({Record(0), Record(1)}, "DD", kNow.addDays(-400)));
        ModalAnswerer answers;
        TfrmKORVEX w;
        QCOMPARE(w.KeepDeliveredDays, 0);
        ShowWindow(w);
        QTest::qWait(100);
        QCOMPARE(answers.messages.size(), 1);
        QVERIFY2(answers.messages[0].contains(QStringLiteral("A megőrzött eredmények napjainak száma (\"-5\") nem 0 vagy annál nagyobb egész szám.")),
                 qPrintable(answers.messages[0]));
        QCOMPARE(ReadFile(folder.file(kResultsFileName)), Lines(0, 2));
    }
};

KORVEX_TEST_MAIN(TestReceiptsWindow)
#include "test_receipts.moc"
