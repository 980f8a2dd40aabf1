// Faults found by fuzzing and fault injection, as plain cases of the core: the one rule for
// records that the central server shares (the table tests/fixtures/records/records.json), the
// settings rewrite of files not in the program's layout, settings files in odd encodings, the
// proxy port's range, and lines of the results file longer than any record.

#include "config/settings_file.h"
#include "results/record.h"
#include "results/upload_rows.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace korvex;

namespace {

QByteArray Lines(const QList<QByteArray>& lines)
{
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

const QList<QByteArray> kPWs = {"[KORVEX PWs]", "0=NOPASS", "1=NOPASS", "2=NOPASS", "3=NOPASS", "4=NOPASS", "5=NOPASS", "6=NOPASS"};
const QList<QByteArray> kServer = {"[KORVEX Server And Proxy]", "URL=http://iskola.hu/", "Proxy=", "ProxyPort=0",
                                   "ProxyUser=NOPASS", "ProxyPW=NOPASS"};
QStringList NewPWs()
{
    return PWsLines({QStringLiteral("admin"), {}, {}, {}, {}, {}, {}});
}
QStringList NewServer()
{
    return ServerAndProxyLines(QStringLiteral("http://új/"), {}, QStringLiteral("8080"), {}, {});
}

QList<QByteArray> Levels()
{
    QList<QByteArray> lines = {"[Levels]"};
    for (int row = 1; row <= 8; ++row)
        lines << "Szint " + QByteArray::number(row) + "=9,9,9,9,9";
    return lines;
}

}  // namespace

class TestFaultCases : public QObject {
    Q_OBJECT

private slots:
    // --- One rule for records ----------------------------------------------------------------------

    // The program's rule gives, case by case, what the server gives (server/tests/test_faults.sh
    // posts the same table to korvex.php).
    void recordTable_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("refused");
        QFile file(QStringLiteral(KORVEX_SOURCE_DIR "/tests/fixtures/records/records.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("cases")).toArray();
        QVERIFY(cases.size() >= 30);
        for (const QJsonValue& value : cases) {
            const QJsonObject row = value.toObject();
            QTest::newRow(qPrintable(row.value(QLatin1String("case")).toString()))
                << row.value(QLatin1String("record")).toString() << row.value(QLatin1String("refused")).toString();
        }
    }
    void recordTable()
    {
        QFETCH(QString, record);
        QFETCH(QString, refused);
        QCOMPARE(RecordProblem(record).value_or(QString()), refused);
    }

    // What a field may hold is what the server takes: the characters it refuses are left out.
    void recordFieldText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("TAB") << QStringLiteral("kiss\tanna") << QStringLiteral("kissanna");
        QTest::newRow("DEL") << QStringLiteral("kiss\x7f" "anna") << QStringLiteral("kissanna");
        QTest::newRow("U+0080 to U+009F") << QStringLiteral("a\u0080b\u0085c\u009Fd") << QStringLiteral("abcd");
        QTest::newRow("NUL") << QString(QStringLiteral("a%1b")).arg(QChar(0)) << QStringLiteral("ab");
        QTest::newRow("line separator") << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("abc");
        QTest::newRow("quote at the start") << QStringLiteral("\"kiss anna") << QStringLiteral("kiss anna");
        QTest::newRow("quotes at the start") << QStringLiteral("\"\"\"kiss") << QStringLiteral("kiss");
        QTest::newRow("control, then a quote") << QStringLiteral("\t\"kiss") << QStringLiteral("kiss");
        QTest::newRow("quote inside") << QStringLiteral("kiss \"anna\"") << QStringLiteral("kiss \"anna\"");
        QTest::newRow("no-break space, soft hyphen") << QStringLiteral("a\u00A0b\u00ADc") << QStringLiteral("a\u00A0b\u00ADc");
        QTest::newRow("comma, line breaks") << QStringLiteral("a,b\r\nc") << QStringLiteral("abc");
        QTest::newRow("semicolons") << QStringLiteral(";kiss; anna;") << QStringLiteral("kiss anna");
    }
    void recordFieldText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(RecordFieldText(typed), kept);
    }

    // --- The settings rewrite ------------------------------------------------------------------------

    // A section cut short loses no header after it: the next section survives the save and reads.
    void rewriteStopsAtAHeader()
    {
        QList<QByteArray> shortPWs = kPWs;
        shortPWs.removeLast();  // no "6=" line
        const QByteArray old = Lines(QList<QByteArray>{""} + shortPWs + kServer + QList<QByteArray>{""});
        Settings values;
        const std::optional<SettingsFault> fault = ReadSettings(old, values);
        QVERIFY(fault);
        QCOMPARE(fault->line, 9);
        QCOMPARE(fault->text, QStringLiteral("A(z) \"[KORVEX PWs]\" szakasz 7. értéksora hiányzik: a(z) "
                                             "\"[KORVEX Server And Proxy]\" fejléc következik."));

        const QByteArray saved = RewriteSettings(old, kPWsHeader, NewPWs());
        QByteArray expected = "\r\n[KORVEX PWs]\r\n";
        for (const QString& line : NewPWs())
            expected += line.toLatin1() + "\r\n";
        QCOMPARE(saved, expected + Lines(kServer) + "\r\n");
        values = Settings();
        QCOMPARE(ReadSettings(saved, values), std::nullopt);
        QCOMPARE(values.ServerURL, QStringLiteral("http://iskola.hu/"));
        QCOMPARE(values.keys[0], QStringLiteral("admin"));
    }

    // A header on the last line starts nothing; after a save it still starts nothing, and the file
    // reads without a fault, however often it is saved.
    void rewriteKeepsABareLastHeader_data()
    {
        QTest::addColumn<QByteArray>("old");
        QTest::newRow("norms, then a bare header") << Lines(Levels()) + "[Levels]";
        QTest::newRow("with its line end") << Lines(Levels() + QList<QByteArray>{"[Additions]"});
        QTest::newRow("nothing but the header") << QByteArray("[Levels]\r\n");
        QTest::newRow("the program's layout above it") << Lines(QList<QByteArray>{""} + kPWs + QList<QByteArray>{"", "[Divisions]"});
    }
    void rewriteKeepsABareLastHeader()
    {
        QFETCH(QByteArray, old);
        const QByteArray lastLine = old.trimmed().mid(old.trimmed().lastIndexOf('\n') + 1);
        QByteArray file = old;
        for (int save = 0; save < 3; ++save) {
            file = RewriteSettings(file, save % 2 ? kPWsHeader : kServerAndProxyHeader, save % 2 ? NewPWs() : NewServer());
            QVERIFY2(file.endsWith("\r\n\r\n" + lastLine + "\r\n"), file.right(60).constData());
            Settings values;
            const std::optional<SettingsFault> fault = ReadSettings(file, values);
            QVERIFY2(!fault, qPrintable(fault ? fault->text : QString()));
            QCOMPARE(values.ServerURL, QStringLiteral("http://új/"));
        }
        // Saved again, nothing changes.
        QCOMPARE(RewriteSettings(file, kPWsHeader, NewPWs()), file);
    }

    // --- Odd encodings -------------------------------------------------------------------------------

    // The UTF-8 mark makes the file UTF-8: accented values survive, and a save keeps the mark and
    // writes UTF-8. CR alone ends a line.
    void utf8AndCrOnly()
    {
        const QByteArray utf8 = kUtf8Mark + Lines({"[KORVEX Server And Proxy]", "URL=http://mérés.iskola.hu/", "Proxy=próxi",
                                                   "ProxyPort=3128", "ProxyUser=NOPASS", "ProxyPW=NOPASS", ""});
        Settings values;
        QCOMPARE(ReadSettings(utf8, values), std::nullopt);
        QCOMPARE(values.ServerURL, QStringLiteral("http://mérés.iskola.hu/"));
        QCOMPARE(values.ProxyServer, QStringLiteral("próxi"));

        const QByteArray saved =
            RewriteSettings(utf8, kServerAndProxyHeader, ServerAndProxyLines(QStringLiteral("http://ű/"), {}, QStringLiteral("0"), {}, {}));
        QVERIFY(saved.startsWith(kUtf8Mark + "[KORVEX Server And Proxy]\r\nURL=http://\xC5\xB1/\r\n"));
        values = Settings();
        QCOMPARE(ReadSettings(saved, values), std::nullopt);
        QCOMPARE(values.ServerURL, QStringLiteral("http://ű/"));

        QByteArray crOnly = Lines(QList<QByteArray>{""} + kPWs + kServer).replace("\r\n", "\r");
        crOnly.replace("0=NOPASS", "0=65438");
        values = Settings();
        QCOMPARE(ReadSettings(crOnly, values), std::nullopt);
        QCOMPARE(values.keys[0], QStringLiteral("a"));
        QCOMPARE(values.ServerURL, QStringLiteral("http://iskola.hu/"));
    }

    // A file that holds bytes but no section is a fault of the whole file; an empty file is none.
    void noSection_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("utf16");
        auto utf16 = [](const QString& text) { return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2); };
        QTest::newRow("UTF-16 with its mark") << "\xFF\xFE" + utf16(QStringLiteral("[KORVEX PWs]\r\n0=NOPASS\r\n")) << true;
        QTest::newRow("UTF-16 without a mark") << utf16(QStringLiteral("[Levels]\r\n")) << true;
        QTest::newRow("comments only") << QByteArray("; beállítások\r\n") << false;
        QTest::newRow("a header in other letter case") << Lines({"[korvex pws]", "0=1", "", "", "", "", "", ""}) << false;
        QTest::newRow("a header on the last line only") << QByteArray("\r\n[KORVEX PWs]\r\n") << false;
        QTest::newRow("the mark alone") << kUtf8Mark << false;
        QByteArray garbage;
        for (int i = 0; i < 4096; ++i)
            garbage.append(char((i * 7919 + 13) % 256));
        QTest::newRow("binary garbage") << garbage << true;  // it holds NUL bytes
    }
    void noSection()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, utf16);
        Settings values;
        const std::optional<SettingsFault> fault = ReadSettings(file, values);
        QVERIFY(fault);
        QCOMPARE(fault->line, 0);
        QVERIFY(fault->text.startsWith(QStringLiteral("A fájlban nincs egyetlen beállítási szakasz sem")));
        QCOMPARE(fault->text.contains(QStringLiteral("UTF-16")), utf16);
        QCOMPARE(values, Settings());
        QCOMPARE(ReadSettings(QByteArray(), values), std::nullopt);
    }

    // --- The proxy port ------------------------------------------------------------------------------

    void proxyPortRange_data()
    {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<QString>("fault");
        QTest::newRow("0") << QByteArray("0") << QString();
        QTest::newRow("65535") << QByteArray("65535") << QString();
        QTest::newRow("65536") << QByteArray("65536") << QStringLiteral("A proxy port (\"65536\") nincs 0 és 65535 között.");
        QTest::newRow("70000") << QByteArray("70000") << QStringLiteral("A proxy port (\"70000\") nincs 0 és 65535 között.");
        QTest::newRow("-1") << QByteArray("-1") << QStringLiteral("A proxy port (\"-1\") nincs 0 és 65535 között.");
        QTest::newRow("beyond 32 bits") << QByteArray("4294971360") << QStringLiteral("A proxy port (\"4294971360\") nem egész szám.");
    }
    void proxyPortRange()
    {
        QFETCH(QByteArray, port);
        QFETCH(QString, fault);
        QList<QByteArray> lines = kServer;
        lines[3] = "ProxyPort=" + port;
        Settings values;
        const std::optional<SettingsFault> found = ReadSettings(Lines(QList<QByteArray>{""} + lines), values);
        QCOMPARE(found ? found->text : QString(), fault);
        if (found)
            QCOMPARE(found->line, 5);
        QCOMPARE(values.ProxyPort, fault.isEmpty() ? port.toInt() : 0);
    }

    // --- Lines of the results file -----------------------------------------------------------------

    // A line longer than any record is kept cut, at the size of the longest record, however long
    // it is; lines around it are rows as before.
    void longLine()
    {
        const QByteArray record = "e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18";
        UploadRows rows;
        UploadLineSplitter splitter(rows);
        splitter.feed(record + "\r\n");
        const QByteArray piece(1 << 20, 'x');
        for (int i = 0; i < 10; ++i)
            splitter.feed(piece);
        splitter.feed("\r\n" + QByteArray(kMaxRecordBytes, 'y') + "   \r\n" + QByteArray(kMaxRecordBytes + 1, 'z'));
        splitter.finish();
        QCOMPARE(rows.count(), 4);
        QCOMPARE(rows.rowText(0), QString::fromLatin1(record));
        QVERIFY(!rows.isCut(0));
        QCOMPARE(rows.rowText(1), QString(kMaxRecordBytes, QLatin1Char('x')));
        QVERIFY(rows.isCut(1));
        QCOMPARE(rows.rowText(2).size(), kMaxRecordBytes);  // exactly the longest: not cut
        QVERIFY(!rows.isCut(2));
        QVERIFY(rows.isCut(3));
    }
};

QTEST_GUILESS_MAIN(TestFaultCases)
#include "test_fault_cases.moc"
