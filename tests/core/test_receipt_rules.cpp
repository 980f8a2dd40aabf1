// The receipts file beside the local results file, without a window: what each record counts as
// when the two files disagree (no file, an empty, cut, foreign or garbled one, a results file
// edited by hand), the lines a receipt adds, and the records that leave the results file.

#include "results/receipts.h"

#include <QTimeZone>
#include <QtTest>

using namespace korvex;

namespace {

const QDateTime kNow(QDate(2027, 1, 4), QTime(17, 30), QTimeZone::utc());
const QDateTime kEarlier(QDate(2026, 11, 20), QTime(8, 15, 30), QTimeZone::utc());

QByteArray Key(const char* record)
{
    return RecordKey(QByteArray(record));
}

// Records of the results file by letter; their keys.
std::vector<QByteArray> Keys(const QByteArray& letters)
{
    std::vector<QByteArray> keys;
    for (const char c : letters)
        keys.push_back(Key(QByteArray("e,2021/2022,4,Pupil ") + c + ",2012.05.03.,12345678901,1,1,1,1,1,1,1,1,1,1"));
    return keys;
}

QByteArray KeyOf(char letter)
{
    return Keys(QByteArray(1, letter)).front();
}

// A receipts file from lines like "W a", "D b", "E c": the letter stands for its record's key.
QByteArray StateFile(const QStringList& lines, const QByteArray& header = kReceiptsHeader)
{
    QByteArray bytes = header + "\r\n";
    for (const QString& line : lines) {
        const QByteArray text = line.toLatin1();
        bytes += text.left(2) + KeyOf(text[2]) + (text[0] == 'W' ? QByteArray() : " 2026-11-20T08:15:30Z") + text.mid(3) + "\r\n";
    }
    return bytes;
}

// The state of each record by letter: "W", "D" or "E".
QString States(const Receipts& receipts, const QByteArray& letters)
{
    QString states;
    for (const char c : letters)
        states += QChar::fromLatin1(char(receipts.EntryOf(KeyOf(c)).state));
    return states;
}

}  // namespace

class TestReceiptRules : public QObject {
    Q_OBJECT

private slots:
    void key()
    {
        const QByteArray key = Key("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");
        QCOMPARE(key.size(), 32);
        QCOMPARE(key, QCryptographicHash::hash("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18",
                                               QCryptographicHash::Sha256).left(16).toHex());
        QVERIFY(Key("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,19") != key);
    }

    // What each record of the results file counts as, by the receipts file that stands beside it.
    void reconcile_data()
    {
        QTest::addColumn<QByteArray>("records");  // the results file's records in order, by letter
        QTest::addColumn<bool>("stateFile");       // there is a receipts file
        QTest::addColumn<QByteArray>("state");     // its bytes
        QTest::addColumn<QString>("expected");     // W, D or E per record
        QTest::newRow("no file: records from before receipts count as delivered") << QByteArray("abc") << false << QByteArray() << "EEE";
        QTest::newRow("the file as written") << QByteArray("abc") << true << StateFile({"D a", "W b", "E c"}) << "DWE";
        QTest::newRow("appended since: waiting") << QByteArray("abcd") << true << StateFile({"D a", "D b"}) << "DDWW";
        QTest::newRow("appended after a crash before any receipt") << QByteArray("a") << true << StateFile({}) << "W";
        QTest::newRow("edited in by hand between known ones") << QByteArray("axb") << true << StateFile({"D a", "D b"}) << "DED";
        QTest::newRow("edited before the first known one") << QByteArray("xab") << true << StateFile({"W a", "D b"}) << "EWD";
        QTest::newRow("a waiting record stays waiting") << QByteArray("ab") << true << StateFile({"W a", "D b"}) << "WD";
        QTest::newRow("a receipt line replaces the entry") << QByteArray("ab") << true << StateFile({"W a", "W b", "D a"}) << "DW";
        QTest::newRow("a receipt for a record appended after the file") << QByteArray("abc") << true << StateFile({"D a", "W b", "D c"}) << "DWD";
        QTest::newRow("a record deleted by hand: its entry dropped") << QByteArray("ac") << true << StateFile({"D a", "D b", "D c"}) << "DD";
        QTest::newRow("empty file: nothing known, nothing taken for delivered") << QByteArray("abc") << true << QByteArray() << "WWW";
        QTest::newRow("only the header") << QByteArray("ab") << true << QByteArray(kReceiptsHeader + "\r\n") << "WW";
        {
            QByteArray cut = StateFile({"D a", "D b", "D c"});
            cut.chop(20);  // cut inside the last line
            QTest::newRow("cut short: the cut line is passed over") << QByteArray("abc") << true << cut << "DDW";
        }
        {
            QByteArray torn = StateFile({"D a", "W b"});
            torn += "D " + KeyOf('b').left(10);  // a receipt line torn by a crash, and nothing after it
            QTest::newRow("a torn receipt line") << QByteArray("ab") << true << torn << "DW";
        }
        QTest::newRow("another program's file") << QByteArray("ab") << true << StateFile({"D a", "D b"}, "KORVEX receipts 2") << "WW";
        QTest::newRow("garbage") << QByteArray("ab") << true << QByteArray("\xFF\xFE\0\0garbage\r\n\r\n", 14) << "WW";
        QTest::newRow("another results file's") << QByteArray("ab") << true << StateFile({"D x", "D y"}) << "WW";
        {
            QByteArray bad = StateFile({"D a"});
            bad += "D " + KeyOf('b') + " 2026-13-40T99:00:00Z\r\n";         // no moment
            bad += "W " + KeyOf('c').toUpper() + "\r\n";                     // not a key as written
            bad += "X " + KeyOf('d') + "\r\n";                               // no such state
            bad += "E " + KeyOf('e') + "\r\n";                               // no moment
            bad += "W " + KeyOf('f') + " 2026-11-20T08:15:30Z\r\n";          // a waiting one has none
            bad += "D " + KeyOf('g') + " 2026-11-20T08:15:30Z\r\n";
            QTest::newRow("lines that do not read are passed over") << QByteArray("abcdefg") << true << bad << "DEEEEED";
        }
        QTest::newRow("no records, no file") << QByteArray() << false << QByteArray() << "";
    }
    void reconcile()
    {
        QFETCH(QByteArray, records);
        QFETCH(bool, stateFile);
        QFETCH(QByteArray, state);
        QFETCH(QString, expected);
        const Receipts receipts = Receipts::Reconcile(Keys(records), stateFile ? std::optional(state) : std::nullopt, kNow);
        QCOMPARE(States(receipts, records), expected);
        QCOMPARE(receipts.Count(), records.size());
        // Records that become "E" get the moment of the reconciliation; entries keep theirs.
        for (qsizetype i = 0; i < records.size(); ++i) {
            const Receipts::Entry entry = receipts.EntryOf(KeyOf(records[i]));
            if (entry.state == Receipts::State::Waiting)
                QVERIFY(!entry.when.isValid());
            else
                QVERIFY(entry.when == kNow || entry.when == kEarlier);
        }
        // What is written reads back as the same states, in the results file's order.
        const Receipts again = Receipts::Reconcile(Keys(records), receipts.FileBytes(), kNow.addDays(1));
        QCOMPARE(States(again, records), expected);
        QCOMPARE(again.FileBytes(), receipts.FileBytes());
        QCOMPARE(receipts.Keys(), std::vector<QByteArray>(Keys(records)));
    }

    // Identical records are one record for the server, and one entry here.
    void identicalRecordsShareOneEntry()
    {
        std::vector<QByteArray> keys = Keys("aba");
        Receipts receipts = Receipts::Reconcile(keys, StateFile({"W a", "W b"}), kNow);
        QCOMPARE(receipts.Count(), 2);
        receipts.Delivered(KeyOf('a'), kNow);
        QCOMPARE(States(receipts, "ab"), QStringLiteral("DW"));
        receipts.Appended(KeyOf('a'));  // the same record once more: still delivered
        QCOMPARE(States(receipts, "ab"), QStringLiteral("DW"));
    }

    // The file as written, and a receipt line appended to it, read back.
    void fileAndReceiptLines()
    {
        Receipts receipts = Receipts::Reconcile(Keys("ab"), StateFile({"W a"}), kNow);
        QCOMPARE(receipts.FileBytes(), kReceiptsHeader + "\r\nW " + KeyOf('a') + "\r\nW " + KeyOf('b') + "\r\n");
        const QByteArray line = Receipts::ReceiptLine(KeyOf('b'), kNow);
        QCOMPARE(line, "D " + KeyOf('b') + " 2027-01-04T17:30:00Z\r\n");
        const Receipts read = Receipts::Reconcile(Keys("ab"), receipts.FileBytes() + line, kEarlier);
        QCOMPARE(States(read, "ab"), QStringLiteral("WD"));
        QCOMPARE(read.EntryOf(KeyOf('b')).when, kNow);
        // A moment in another zone is written in UTC.
        QCOMPARE(Receipts::ReceiptLine(KeyOf('a'), kNow.toOffsetFromUtc(3600)), "D " + KeyOf('a') + " 2027-01-04T17:30:00Z\r\n");
    }

    // Retention: delivered records (a receipt or "E") before the cutoff, never a waiting one.
    void deliveredBefore()
    {
        QByteArray state = kReceiptsHeader + "\r\n";
        state += "D " + KeyOf('a') + " 2026-11-20T08:15:30Z\r\n";
        state += "D " + KeyOf('b') + " 2027-01-03T08:00:00Z\r\n";
        state += "W " + KeyOf('c') + "\r\n";
        state += "E " + KeyOf('d') + " 2026-11-01T00:00:00Z\r\n";
        Receipts receipts = Receipts::Reconcile(Keys("abcd"), state, kNow);
        const QSet<QByteArray> old = receipts.DeliveredBefore(kNow.addDays(-30));
        QCOMPARE(old, (QSet<QByteArray>{KeyOf('a'), KeyOf('d')}));
        QVERIFY(receipts.DeliveredBefore(kNow.addDays(3650)).contains(KeyOf('b')));
        QVERIFY(!receipts.DeliveredBefore(kNow.addDays(3650)).contains(KeyOf('c')));
        receipts.Remove(old);
        QCOMPARE(receipts.Keys(), (std::vector<QByteArray>{KeyOf('b'), KeyOf('c')}));
    }

    // Only the lines of the records given leave the results file; every other byte stays.
    void withoutRecords()
    {
        const QByteArray a = "e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,1,1,1,1,1,1,1,1,1,1";
        const QByteArray b = "v,2021/2022,4,Kov\xE1" "cs \xC9va,2012.05.03.,12345678901,2,2,2,2,2,2,2,2,2,2";
        const QByteArray c = "e,2022/2023,5,Ccc Ddd,2011.01.01.,22222222222,3,3,3,3,3,3,3,3,3,3";
        const QByteArray file = a + "\r\n" + "\r\n" + "short line\r\n" + "  " + b + "  \n" + c + "\r" + a + "\r\n" + b;
        QCOMPARE(WithoutRecords(file, {RecordKey(a)}), "\r\nshort line\r\n  " + b + "  \n" + c + "\r" + b);
        QCOMPARE(WithoutRecords(file, {RecordKey(b)}), a + "\r\n\r\nshort line\r\n" + c + "\r" + a + "\r\n");
        QCOMPARE(WithoutRecords(file, {}), file);
        QCOMPARE(WithoutRecords(file, {RecordKey(a), RecordKey(b), RecordKey(c)}), QByteArray("\r\nshort line\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestReceiptRules)
#include "test_receipt_rules.moc"
