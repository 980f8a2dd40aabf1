// The settings file "korvex.ini" and the settings panel pSetPass: encoding of
// secret values, reading hand-written and program-written files, byte-exact saving, the panel, the
// "morvind" command, custom norms and lists in use, and bad input.

#include "config/settings_file.h"
#include "transfer/http_client.h"
#include "shell/uMain.h"
#include "tests/support/system.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QFileInfo>
#include <QStyle>
#include <QTabWidget>


using namespace korvex;

namespace {

// A hand-made file of tests/fixtures/settings/ (see make_fixtures.py there).
QByteArray Fixture(const QString& name)
{
    // The path is built from this source file's own location, not from the current folder, because
    // the tests run with a temporary folder as the current one and the fixtures are not copied
    // there.
    const QString path = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/fixtures/settings/") + name;
    const QByteArray bytes = ReadFile(path);
    // An empty result ends the whole run. Otherwise a missing fixture would pass for an empty
    // settings file, and tests that compare the file before and after a save could succeed without
    // having tested anything.
    if (bytes.isEmpty())
        qFatal("fixture missing: %s", qPrintable(path));
    return bytes;
}

// The current folder is asked for at each call, so the path follows the TempFolder that is alive
// at that moment. A test must therefore create its TempFolder before it calls one of these three
// helpers or builds the window.
QString SettingsPath() { return QDir::current().filePath(QStringLiteral("korvex.ini")); }
void WriteSettings(const QByteArray& bytes) { WriteFile(SettingsPath(), bytes); }
QByteArray SettingsBytes() { return ReadFile(SettingsPath()); }

// Lines joined by CR LF, each line ending with CR LF; text in Windows-1250.
QByteArray Lines(const QStringList& lines)
{
    // Each line gets its own line end, so a closing "" in the list produces the empty last line of
    // a program-written file: {"a", ""} gives "a\r\n\r\n". The result of EncodeText is
    // dereferenced unchecked, so the text must consist of characters that Windows-1250 has.
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += *EncodeText(line) + "\r\n";
    return bytes;
}

QString Repeat(const QString& item, int count)
{
    // The commas stand only between the items, so the count is exact: Repeat("2", 3) gives
    // "2,2,2". Tests that need a surplus item or a trailing comma add it themselves, as in
    // Repeat("300", 75) + ",oops".
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << item;
    return items.join(QLatin1Char(','));
}

// The additions of school.ini: exercise i (1 to 75) is (i + 10, 76 - i); 85 was written as 341.
ExerciseList SchoolAdditions()
{
    // The two operands of a pair always add up to 86, from (11, 75) for the first exercise to (85,
    // 1) for the last. The 341 in the file becomes 85 because a number is stored modulo 256: 341 -
    // 256 = 85. The exam test further down relies on these values.
    ExerciseList list{};
    for (int i = 1; i <= 75; ++i)
        list[i - 1] = {static_cast<quint8>(i + 10), static_cast<quint8>(76 - i)};
    return list;
}

NormTable SchoolLevels()
{
    // Starts from the defaults, so a comparison with this table also proves that the other 38
    // norms kept their values. A row is the class number minus one, so levels[3][0] is the first
    // norm of class 4. The 278 in the file is kept as 278 - 256 = 22.
    NormTable levels = DefaultLevels;
    levels[3][0] = 10;
    levels[7][4] = 22;  // 278
    return levels;
}

// Ctrl+F12, the administrator name, "morvind": the settings panel opens.
void OpenSettingsPanel(TfrmKORVEX& w)
{
    // The helper starts from the exercise panel and must end with the two panels swapped. It
    // passes the name held in memory, not a fixed one, so it keeps working after a test has saved
    // another administrator name. It returns void because QVERIFY leaves the function without a
    // value.
    QVERIFY(!w.pKORVEX->isHidden());
    TypeCommand(w, QStringLiteral("morvind"), w.UserName);
    QVERIFY(!w.pSetPass->isHidden());
    QVERIFY(w.pKORVEX->isHidden());
}

// Both panels are checked since they exclude each other: a save or cancel that hid one without
// showing the other would leave the user with an empty window, and this function would not report
// the panel as open.
bool PanelOpen(const TfrmKORVEX& w) { return !w.pSetPass->isHidden() && w.pKORVEX->isHidden(); }

void CheckSchoolValues(const TfrmKORVEX& w)
{
    // The window's own fields are compared here, after its constructor has loaded the fixture. The
    // last four lists must equal the defaults: a section that the file does not give in the exact
    // spelling of its header leaves the values alone.
    QCOMPARE(w.UserName, QStringLiteral("Kovácsné"));
    QCOMPARE(w.SendDataPassword, QStringLiteral("Küldés1"));
    QCOMPARE(w.ExamPassword, QStringLiteral("vizsgaőr"));
    QCOMPARE(w.ExercisePassword, QStringLiteral("plimbart"));
    QCOMPARE(w.ShutdownPassword, QStringLiteral("leállítás"));
    QCOMPARE(w.UpdatePassword, QStringLiteral("frissítő"));
    QCOMPARE(w.StatisticsPassword, QStringLiteral("Statisztikű"));
    QCOMPARE(w.ServerURL, QStringLiteral("http://korvex.iskola.hu/mérés/"));
    QCOMPARE(w.ProxyServer, QStringLiteral("proxy.iskola.hu"));
    QCOMPARE(w.ProxyPort, 3128);
    QCOMPARE(w.ProxyUser, QStringLiteral("tanár"));
    QCOMPARE(w.ProxyPassword, QStringLiteral("Jelszó!"));
    QCOMPARE(w.Levels, SchoolLevels());
    QCOMPARE(w.Additions, SchoolAdditions());
    QCOMPARE(w.Subtractions, DefaultSubtractions);
    QCOMPARE(w.Completes, DefaultCompletes);
    QCOMPARE(w.Multiplications, DefaultMultiplications);
    QCOMPARE(w.Divisions, DefaultDivisions);
}

}  // namespace

// Qt Test runs the private slots one after the other, and a slot ending in _data fills the table
// for the slot of the same name, which then runs once per row. Tests with a window build their own
// TempFolder and TfrmKORVEX, so no settings file or window state passes from one test to the next.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // --- Encoded values --------------------------------------------------------------------------

    void encodeSetting_data()
    {
        // Each UTF-16 code unit is written as 65535 minus its value, in decimal, joined by commas.
        // "a" is 97, so it becomes 65535 - 97 = 65438; "ő" is 337 and becomes 65198. The work is
        // done per code unit, which is why the emoji gives two numbers.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("abc") << "abc" << "65438,65437,65436";
        QTest::newRow("empty") << "" << "NOPASS";
        QTest::newRow("one letter") << "a" << "65438";
        QTest::newRow("accented") << "Tóth" << "65451,65292,65419,65431";
        QTest::newRow("double acute") << "ő" << "65198";
        QTest::newRow("space and sign") << "Igazgató Úr" << "65462,65432,65438,65413,65432,65438,65419,65292,65503,65317,65421";
        QTest::newRow("surrogate pair: two code units") << QString::fromUtf8("😀") << "10178,8703";
        QTest::newRow("code unit 0") << QString(QChar(0)) << "65535";
        QTest::newRow("code unit 65535") << QString(QChar(0xFFFF)) << "0";
        QTest::newRow("the word NOPASS") << "NOPASS" << "65457,65456,65455,65470,65452,65452";
    }
    // Encoding is checked for every row, but the way back only for text that is not empty. Empty
    // text is written as the word NOPASS, which is not a list of numbers; the meaning of that word
    // is settled by the reader of the section, not by DecodeSetting.
    void encodeSetting()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(EncodeSetting(text), encoded);
        if (!text.isEmpty()) {
            bool ok = false;
            QCOMPARE(DecodeSetting(encoded, &ok), text);
            QVERIFY(ok);
        }
    }

    // Items are signed decimal numbers of which the low 16 bits count. 65438 + 65536 = 130974
    // therefore reads as "a" again, and -1 has the low bits 65535, which gives code unit 0. One
    // bad item spoils the whole value: the text comes back empty, without the letters decoded
    // before it.
    void decodeSetting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::newRow("abc") << "65438,65437,65436" << true << "abc";
        QTest::newRow("low 16 bits") << QString::number(65438 + 65536) << true << "a";
        QTest::newRow("0") << "0" << true << QString(QChar(0xFFFF));
        QTest::newRow("-1") << "-1" << true << QString(QChar(0));
        QTest::newRow("plus sign") << "+65438" << true << "a";
        QTest::newRow("leading zeros") << "065438" << true << "a";
        QTest::newRow("empty value") << "" << false << "";
        QTest::newRow("empty item") << "65438,,65436" << false << "";
        QTest::newRow("trailing comma") << "65438," << false << "";
        QTest::newRow("letters") << "abc" << false << "";
        QTest::newRow("space") << "65438, 65437" << false << "";
        QTest::newRow("decimal point") << "65438.5" << false << "";
        QTest::newRow("beyond 32 bits") << "4294967296" << false << "";
    }
    void decodeSetting()
    {
        QFETCH(QString, value);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        // The flag starts as the opposite of what the row expects. If DecodeSetting returned
        // without setting it, the comparison below would fail instead of passing by luck.
        bool decoded = !ok;
        QCOMPARE(DecodeSetting(value, &decoded), text);
        QCOMPARE(decoded, ok);
    }

    // The range is that of a signed 32-bit number: 2147483647 is accepted and 2147483648 is
    // refused, not wrapped round. Spaces, a hex prefix and digits of other scripts are refused
    // too, since a general conversion that took them would let through what the file format does
    // not know.
    void parseDecimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("0") << "0" << true << 0;
        QTest::newRow("8080") << "8080" << true << 8080;
        QTest::newRow("negative") << "-12" << true << -12;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("too large") << "2147483648" << false << 0;
        QTest::newRow("very long") << QString(400, QLatin1Char('9')) << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("leading space") << " 80" << false << 0;
        QTest::newRow("trailing space") << "80 " << false << 0;
        QTest::newRow("hex") << "0x1F" << false << 0;
        QTest::newRow("Arabic-Indic digit") << QString::fromUtf8("٣") << false << 0;
    }
    void parseDecimal()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        // An empty optional is the only sign of failure, because every number, 0 and -1 included,
        // is a valid result. The value is compared only when one is expected, as dereferencing an
        // empty optional is undefined.
        const std::optional<qint32> parsed = ParseDecimal(text);
        QCOMPARE(parsed.has_value(), ok);
        if (ok)
            QCOMPARE(*parsed, value);
    }

    // CR LF, a lone LF and a lone CR each end one line, and CR followed by LF counts once. So
    // "a\r\r\n" is "a" and an empty line, while "a\n\rb" has an empty line between its letters. An
    // end at the very end of the bytes opens no further line, so "a\r\n" is one line, not two.
    void splitLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::newRow("nothing") << QByteArray() << QList<QByteArray>{};
        QTest::newRow("one line, no end") << QByteArray("a") << QList<QByteArray>{"a"};
        QTest::newRow("one line") << QByteArray("a\r\n") << QList<QByteArray>{"a"};
        QTest::newRow("one empty line") << QByteArray("\r\n") << QList<QByteArray>{""};
        QTest::newRow("closing empty line") << QByteArray("a\r\n\r\n") << QList<QByteArray>{"a", ""};
        QTest::newRow("LF alone") << QByteArray("a\nb\n") << QList<QByteArray>{"a", "b"};
        QTest::newRow("CR alone") << QByteArray("a\rb\r\nc") << QList<QByteArray>{"a", "b", "c"};
        QTest::newRow("CR only, closing") << QByteArray("a\rb\r") << QList<QByteArray>{"a", "b"};
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\n") << QList<QByteArray>{"a", ""};
        QTest::newRow("LF CR") << QByteArray("a\n\rb") << QList<QByteArray>{"a", "", "b"};
    }
    void splitLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(SplitLines(bytes), lines);
    }

    // The settings file is in Windows-1250, whatever the code page of the machine. Text outside it
    // must be reported by an empty optional: a silent replacement character would put a wrong
    // address into the file.
    void windows1250()
    {
        // Letters outside Latin-1 that Hungarian needs, and the en dash.
        QCOMPARE(EncodeText(QStringLiteral("őŐűŰ–é")).value(), QByteArray("\xF5\xD5\xFB\xDB\x96\xE9"));
        QCOMPARE(DecodeText(QByteArray("\xF5\xD5\xFB\xDB\x96\xE9")), QStringLiteral("őŐűŰ–é"));
        QCOMPARE(EncodeText(QStringLiteral("中")), std::nullopt);
        QCOMPARE(EncodeText(QStringLiteral("ä€")).value(), QByteArray("\xE4\x80"));
        // Every byte decodes and encodes back unchanged.
        QByteArray all;
        // All 256 values are tried, including the few to which Windows-1250 assigns no character.
        // Saving copies foreign lines unchanged, and messages decode whatever a line holds, so a
        // byte must not be lost on the way there and back.
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        QCOMPARE(EncodeText(DecodeText(all)).value(), all);
    }

    // --- Reading ---------------------------------------------------------------------------------

    void readSchoolFile()
    {
        // ReadSettings returns an empty optional when it found no fault, and fills the structure
        // it is given. The keys are taken by their position under the header, so the second line
        // is the key for sending data even though it is labelled "9=".
        Settings values;
        QCOMPARE(ReadSettings(Fixture(QStringLiteral("school.ini")), values).has_value(), false);
        QCOMPARE(values.keys[0], QStringLiteral("Kovácsné"));
        QCOMPARE(values.keys[1], QStringLiteral("Küldés1"));  // under the label "9="
        QCOMPARE(values.keys[2], QStringLiteral("vizsgaőr"));
        QCOMPARE(values.keys[3], QStringLiteral("plimbart"));  // "NOPASS": the default
        QCOMPARE(values.keys[4], QStringLiteral("leállítás"));
        QCOMPARE(values.keys[5], QStringLiteral("frissítő"));
        QCOMPARE(values.keys[6], QStringLiteral("Statisztikű"));
        QCOMPARE(values.ServerURL, QStringLiteral("http://korvex.iskola.hu/mérés/"));
        QCOMPARE(values.ProxyServer, QStringLiteral("proxy.iskola.hu"));
        QCOMPARE(values.ProxyPort, 3128);
        QCOMPARE(values.ProxyUser, QStringLiteral("tanár"));
        QCOMPARE(values.ProxyPassword, QStringLiteral("Jelszó!"));
        // "[levels]", "[KORVEX PWs] " and "[ADDITIONS]" are not headers.
        QCOMPARE(values.Levels, SchoolLevels());
        QCOMPARE(values.lists[0], SchoolAdditions());
        QCOMPARE(values.lists[1], DefaultSubtractions);
        QCOMPARE(values.lists[4], DefaultDivisions);
    }

    // The two proxy texts are set beforehand so that the test can tell a value that was read as
    // empty from one that was never touched. Both must be empty afterwards: an empty line in the
    // file replaces what was in memory.
    void readWrittenFile()
    {
        Settings values;
        values.ProxyServer = QStringLiteral("old.proxy");
        values.ProxyUser = QStringLiteral("old user");
        QVERIFY(!ReadSettings(Fixture(QStringLiteral("written.ini")), values));
        const std::array<QString, 7> keys = {QStringLiteral("Igazgató Úr"), QStringLiteral("küldő"), QStringLiteral("vizsga"),
                                             QStringLiteral("gyakorló"),    QStringLiteral("garvelon"), QStringLiteral("frissítés"),
                                             QStringLiteral("statisztika")};
        QCOMPARE(values.keys, keys);
        QCOMPARE(values.ServerURL, QStringLiteral("http://szerver.iskola.hu/korvex/"));
        QCOMPARE(values.ProxyServer, QString());
        QCOMPARE(values.ProxyPort, 0);
        QCOMPARE(values.ProxyUser, QString());  // "NOPASS": empty
        QCOMPARE(values.ProxyPassword, QString());
        QCOMPARE(values.Levels, DefaultLevels);
    }

    // The rules are checked by reading small files into a fresh or prefilled structure. Prefilling
    // with "x" shows that NOPASS actively sets the default or the empty text, and does not just
    // leave the old value in place.
    void readRules()
    {
        // "NOPASS" gives the default of a key, an empty proxy user or password; a rest with
        // nothing after the label counts as "NOPASS".
        Settings values;
        // The line "4" below is shorter than its label of two characters. Cutting the label leaves
        // nothing, and nothing counts as NOPASS. The port is read as a number, so "+080" becomes
        // 80.
        values.keys.fill(QStringLiteral("x"));
        values.ProxyUser = values.ProxyPassword = QStringLiteral("x");
        QVERIFY(!ReadSettings(Lines({"[KORVEX PWs]", "0=NOPASS", "1=NOPASS", "2=", "3=NOPASS", "4", "5=NOPASS", "6=NOPASS",
                                     "[KORVEX Server And Proxy]", "URL=", "Proxy=", "ProxyPort=+080", "ProxyUser=NOPASS", "ProxyPW=", ""}),
                              values));
        QCOMPARE(values.keys, kDefaultKeys);
        QCOMPARE(values.ProxyUser, QString());
        QCOMPARE(values.ProxyPassword, QString());
        QCOMPARE(values.ServerURL, QString());
        QCOMPARE(values.ProxyPort, 80);

        // Labels are cut by length, whatever they say; a rest of "NOPASS " is no "NOPASS".
        values = Settings();
        // The cut lengths are those of "URL=", "Proxy=", "ProxyPort=", "ProxyUser=" and
        // "ProxyPW=", thus 4, 6, 10, 10 and 8. Ten x characters followed by 65438 therefore give
        // the proxy user "a", and "12345678NOPASS" gives an empty proxy password.
        QVERIFY(!ReadSettings(Lines({"[KORVEX Server And Proxy]", "url:http://a/", "PROXY:p", "ProxyPORT:8080", "xxxxxxxxxx65438",
                                     "12345678NOPASS", "end"}),
                              values));
        QCOMPARE(values.ServerURL, QStringLiteral("http://a/"));
        QCOMPARE(values.ProxyServer, QStringLiteral("p"));
        QCOMPARE(values.ProxyPort, 8080);
        QCOMPARE(values.ProxyUser, QStringLiteral("a"));
        QCOMPARE(values.ProxyPassword, QString());

        // Numbers modulo 256; items beyond the fifth or 75th are not looked at.
        values = Settings();
        // 300 is stored as 300 - 256 = 44 and -1 as 255, so all 75 pairs become (44, 255). The
        // first line holds the left operands and the second the right ones. The word "oops" is a
        // 76th item, and reading ends before it, so it is no fault.
        QVERIFY(!ReadSettings(Lines({"[Subtractions]", "xx" + Repeat("300", 75) + ",oops", "xx" + Repeat("-1", 75) + ",,", ""}), values));
        for (const OperandPair& pair : values.lists[1])
            QCOMPARE(pair, (OperandPair{44, 255}));
        QCOMPARE(values.lists[0], DefaultAdditions);

        // A header on the last line starts nothing, with or without a line end: a file with
        // nothing else holds no section.
        for (const QByteArray& file : {QByteArray("[Levels]"), QByteArray("[Levels]\r\n"), QByteArray("x\r\n[KORVEX PWs]\r\n")}) {
            values = Settings();
            QCOMPARE(ReadSettings(file, values).value_or(SettingsFault{-1, {}}).line, 0);
            QCOMPARE(values, Settings());
        }

        // Value lines are taken by position (a header among them is a fault); the last value
        // line may be the file's last line, without line end.
        values = Settings();
        // Each class gets its own number, five times over, so that a row stored at the wrong place
        // would show: row r must hold r + 1 in all columns. The last line is added without a line
        // end on purpose.
        QByteArray file = Lines({"[Levels]", "Szint 1=1,1,1,1,1", "Szint 2=2,2,2,2,2", "Szint 3=3,3,3,3,3", "Szint 4=4,4,4,4,4",
                                 "Szint 5=5,5,5,5,5", "Szint 6=6,6,6,6,6", "Szint 7=7,7,7,7,7"});
        file += "Szint 8=8,8,8,8,8";
        QVERIFY(!ReadSettings(file, values));
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 5; ++c)
                QCOMPARE(values.Levels[r][c], r + 1);
        values = Settings();
        // The "[Levels]" line stands where the first key is expected. Cutting two characters
        // leaves "evels]", which is no number, so the reader reports a fault instead of starting a
        // new section.
        QVERIFY(ReadSettings(Lines({"[KORVEX PWs]", "[Levels]", "0=NOPASS"}), values).has_value());

        // Sections in any order, a later one wins; lines may end with LF alone.
        values = Settings();
        // Both copies of the section are read completely, and the second overwrites the first, so
        // the URL ends as 2 and the port as 2. Saving has to follow this rule by rewriting every
        // copy, as the test for RewriteSettings shows.
        QVERIFY(!ReadSettings(QByteArray("[KORVEX Server And Proxy]\nURL=1\nProxy=\nProxyPort=1\nProxyUser=NOPASS\nProxyPW=NOPASS\n"
                                         "[KORVEX Server And Proxy]\nURL=2\nProxy=\nProxyPort=2\nProxyUser=NOPASS\nProxyPW=NOPASS\n"),
                              values));
        QCOMPARE(values.ServerURL, QStringLiteral("2"));
        QCOMPARE(values.ProxyPort, 2);
    }

    // The bad input table of the reader: where it stops and what it says.
    void readFaults_data()
    {
        // Each row gives a file, the line where reading must stop, counted from 1, and the exact
        // message. An empty message means that only the line is compared.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("says");
        const QStringList levels = {"[Levels]",          "Szint 1=5,4,4,1,1",    "Szint 2=8,8,7,6,6",    "Szint 3=15,12,12,12,11",
                                    "Szint 4=20,15,16,20,14", "Szint 5=24,17,18,22,16", "Szint 6=28,19,19,24,18", "Szint 7=31,20,21,27,20",
                                    "Szint 8=36,24,24,29,21", ""};
        auto levelsWith = [&levels](int row, const QString& line) {
            QStringList copy = levels;
            copy[row] = line;
            return Lines(copy);
        };
        // The messages count the items from 1 and quote the text as it stands, so in
        // "15,1x,12,12,11" the item "1x" is number 2. A space is quoted too, which makes it
        // visible to the person who has to mend the file.
        QTest::newRow("letter in a norm") << levelsWith(3, "Szint 3=15,1x,12,12,11") << 4 << "A sor 2. száma (\"1x\") nem egész szám.";
        QTest::newRow("space in a norm") << levelsWith(3, "Szint 3=15, 12,12,12,11") << 4 << "A sor 2. száma (\" 12\") nem egész szám.";
        QTest::newRow("norm beyond 32 bits") << levelsWith(2, "Szint 2=8,8,7,6,99999999999") << 3 << "A sor 5. száma (\"99999999999\") nem egész szám.";
        QTest::newRow("four norms") << levelsWith(8, "Szint 8=36,24,24,29") << 9 << "A sorban 5 szám kell, de csak 4 van.";
        // The trailing comma makes a fifth item that is empty, so the complaint is about a number
        // and not about the count. A line with nothing after its label, in contrast, has 0 items,
        // not one empty item.
        QTest::newRow("trailing comma") << levelsWith(8, "Szint 8=36,24,24,29,") << 9 << "A sor 5. száma (\"\") nem egész szám.";
        QTest::newRow("empty norm line") << levelsWith(1, "") << 2 << "A sorban 5 szám kell, de csak 0 van.";
        QTest::newRow("label only") << levelsWith(1, "Szint 1=") << 2 << "A sorban 5 szám kell, de csak 0 van.";
        QTest::newRow("74 exercises") << Lines({"", "[Multiplications]", "A=" + Repeat("2", 75), "B=" + Repeat("3", 74), ""}) << 4
                                      << "A sorban 75 szám kell, de csak 74 van.";
        QTest::newRow("port with a letter") << Lines({"[KORVEX Server And Proxy]", "URL=u", "Proxy=p", "ProxyPort=80a", "ProxyUser=NOPASS", "ProxyPW=NOPASS", ""})
                                            << 4 << "A proxy port (\"80a\") nem egész szám.";
        QTest::newRow("empty port") << Lines({"[KORVEX Server And Proxy]", "URL=u", "Proxy=p", "ProxyPort=", "ProxyUser=NOPASS", "ProxyPW=NOPASS", ""})
                                    << 4 << "A proxy port (\"\") nem egész szám.";
        QTest::newRow("encoded item") << Lines({"", "[KORVEX PWs]", "0=NOPASS", "1=65438,6543x", "2=NOPASS", "3=NOPASS", "4=NOPASS", "5=NOPASS", "6=NOPASS", ""})
                                      << 4 << "A kódolt érték 2. eleme (\"6543x\") nem egész szám.";
        QTest::newRow("plain text as a password") << Lines({"[KORVEX PWs]", "0=tovak", "1=NOPASS", "2=NOPASS", "3=NOPASS", "4=NOPASS", "5=NOPASS", "6=NOPASS", ""})
                                                  << 2 << "A kódolt érték 1. eleme (\"tovak\") nem egész szám.";
        QTest::newRow("value line missing at the end") << Lines({"", "[KORVEX PWs]", "0=NOPASS", "1=NOPASS", "2=NOPASS", "3=NOPASS"}) << 7
                                                       << "A(z) \"[KORVEX PWs]\" szakasz 5. értéksora hiányzik: a fájl előbb véget ér.";
        QTest::newRow("second exercise line missing") << (Lines({"[Divisions]"}) + ("A=" + Repeat("4", 75)).toLatin1()) << 3
                                                      << "A(z) \"[Divisions]\" szakasz 2. értéksora hiányzik: a fájl előbb véget ér.";
        // The header is not the last line here: the bytes split into the header and an empty line.
        // So the section does start, and the empty line is read as its first value line, with 0
        // numbers. With one line end fewer, the file would count as having no section.
        QTest::newRow("header before an empty last line") << QByteArray("[Completes]\r\n\r\n") << 2 << "A sorban 75 szám kell, de csak 0 van.";
        // A number of a million digits: the message shows its beginning only.
        QTest::newRow("1 MB number") << Lines({"[Levels]", "Szint 1=" + QString(1 << 20, QLatin1Char('7')) + ",1,1,1,1"}) + "x" << 2
                                     << "A sor 1. száma (\"777777777777777777777777…\") nem egész szám.";
        QByteArray garbage = "[Levels]\r\n";
        for (int i = 0; i < 4096; ++i)
            garbage.append(char((i * 7919 + 13) % 256));
        QTest::newRow("binary garbage in a section") << garbage << 2 << "";
    }
    void readFaults()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, line);
        QFETCH(QString, says);
        Settings values;
        const std::optional<SettingsFault> fault = ReadSettings(file, values);
        QVERIFY(fault);
        QCOMPARE(fault->line, line);
        if (!says.isEmpty())
            QCOMPARE(fault->text, says);
        // The length limit holds for every row, also for the number of a million digits. The
        // message is shown in a box, so quoted input has to be cut before it gets there.
        QVERIFY(fault->text.size() < 200);
    }

    // Reading stops at the first fault, and what was stored before it stays; nothing is rolled
    // back. The window depends on this when it starts with a partly broken file: it works on with
    // the values that were read.
    void readFaultKeepsWhatWasRead()
    {
        Settings values;
        const QByteArray file = Lines({"[KORVEX Server And Proxy]", "URL=http://uj/", "Proxy=p.hu", "ProxyPort=nyolcvan", "ProxyUser=65438",
                                       "ProxyPW=65438", "[Levels]", "Szint 1=9,9,9,9,9", "Szint 2=7,x,7,7,7", "", "", "", "", "", "", ""});
        const std::optional<SettingsFault> fault = ReadSettings(file, values);
        QVERIFY(fault);
        QCOMPARE(fault->line, 4);
        QCOMPARE(values.ServerURL, QStringLiteral("http://uj/"));
        QCOMPARE(values.ProxyServer, QStringLiteral("p.hu"));
        QCOMPARE(values.ProxyPort, 0);
        QCOMPARE(values.ProxyUser, QString());  // not reached
        QCOMPARE(values.Levels, DefaultLevels);

        // Within a line the numbers before the fault are stored.
        values = Settings();
        const QByteArray levels = file.mid(file.indexOf("[Levels]"));
        QCOMPARE(ReadSettings(levels, values)->line, 3);
        NormTable expected = DefaultLevels;
        expected[0] = {9, 9, 9, 9, 9};
        expected[1][0] = 7;
        QCOMPARE(values.Levels, expected);
    }

    // Only the numbers that a section needs are examined, so the surplus text after them costs no
    // fault, however long it is. Values without a fixed count, such as the URL and the encoded
    // password, have no length limit in the reader; that limit belongs to the panel.
    void readHugeAndGarbage()
    {
        // A line of a million characters after the 75 numbers is not looked at.
        Settings values;
        QByteArray file = Lines({"[Additions]", "A=" + Repeat("1", 75) + QLatin1Char(',') + QString(1 << 20, QLatin1Char('x')),
                                 "B=" + Repeat("2", 75) + QLatin1Char(',') + Repeat("9", 300000), ""});
        QVERIFY(!ReadSettings(file, values));
        QCOMPARE(values.lists[0][74], (OperandPair{1, 2}));

        // A URL of a megabyte is a URL; a password of a megabyte decodes.
        values = Settings();
        const QString huge(1 << 20, QLatin1Char('u'));
        // Each of the 200000 letters takes five digits and a comma, so the encoded password is
        // about 1.2 million characters long. Comparing the decoded length shows that none was
        // dropped.
        QVERIFY(!ReadSettings(Lines({"[KORVEX Server And Proxy]", "URL=" + huge, "Proxy=", "ProxyPort=0", "ProxyUser=NOPASS",
                                     "ProxyPW=" + EncodeSetting(QString(200000, QLatin1Char('p'))), ""}),
                              values));
        QCOMPARE(values.ServerURL, huge);
        QCOMPARE(values.ProxyPassword.size(), 200000);

        // Garbage without a header changes nothing; it is a fault of the whole file.
        QByteArray garbage;
        QRandomGenerator random(4711);
        for (int i = 0; i < 100000; ++i)
            garbage.append(char(random.bounded(256)));
        values = Settings();
        QCOMPARE(ReadSettings(garbage, values).value_or(SettingsFault{-1, {}}).line, 0);
        QCOMPARE(values, Settings());
    }

    // The posting key's own section: one encoded line, the key's alphabet and length checked; a
    // fault never shows the key.
    void readPostingKey_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("key");   // what is read
        QTest::addColumn<QString>("says");  // the fault; empty: none
        // The key has exactly 32 characters, and the rows change one thing at a time. left(31)
        // plus a hyphen is again 32 long, so only the alphabet can be the reason for the refusal,
        // while left(31) alone and key + "x" fail by length only.
        const QString key = QStringLiteral("Ab3dEf6hIj9lMn2pQr5tUv8xYz1B4C7D");
        const QString alphabet = QStringLiteral("A beküldési kulcs hibás: 32 betű (A-Z, a-z) vagy számjegy kell, más karakter nélkül.");
        const QString encoding = QStringLiteral("A beküldési kulcs nem kódolt érték: egy eleme nem egész szám.");
        QTest::newRow("a key") << "Key=" + EncodeSetting(key) << key << "";
        QTest::newRow("labels are not read, their length is") << "Kulc" + EncodeSetting(key) << key << "";
        QTest::newRow("NOPASS: no key") << "Key=NOPASS" << "" << "";
        QTest::newRow("nothing after the label: no key") << "Key=" << "" << "";
        QTest::newRow("a hyphen") << "Key=" + EncodeSetting(key.left(31) + QLatin1Char('-')) << "" << alphabet;
        QTest::newRow("a space") << "Key=" + EncodeSetting(QLatin1Char(' ') + key.mid(1)) << "" << alphabet;
        QTest::newRow("an accented letter") << "Key=" + EncodeSetting(key.left(31) + QStringLiteral("é")) << "" << alphabet;
        QTest::newRow("cut short") << "Key=" + EncodeSetting(key.left(31)) << "" << alphabet;
        QTest::newRow("too long") << "Key=" + EncodeSetting(key + QLatin1Char('x')) << "" << alphabet;
        // A key typed in without encoding has no commas, so it is a single item that is no number.
        // Other faults quote the item they stumble on; here that would print the key on the
        // screen, so the message does without it.
        QTest::newRow("the key unencoded") << "Key=" + key << "" << encoding;
        QTest::newRow("an item that is no number") << "Key=" + EncodeSetting(key) + QStringLiteral(",x") << "" << encoding;
    }
    void readPostingKey()
    {
        QFETCH(QString, line);
        QFETCH(QString, key);
        QFETCH(QString, says);
        Settings values;
        values.PostingKey = QStringLiteral("kept");
        const std::optional<SettingsFault> found = ReadSettings(Lines({"", "[KORVEX Posting Key]", line, ""}), values);
        QCOMPARE(found.has_value(), !says.isEmpty());
        if (found) {
            QCOMPARE(found->line, 3);
            QCOMPARE(found->text, says);  // never a piece of the key
            QCOMPARE(values.PostingKey, QStringLiteral("kept"));  // as at every fault: what was there stays
        } else {
            QCOMPARE(values.PostingKey, key);
        }
        // The header must also be known to IsSectionHeader. Rewriting a section that is too short
        // has to stop at the next header, and with an unknown one it would overwrite the key's
        // line.
        QVERIFY(IsSectionHeader("[KORVEX Posting Key]"));
    }

    // --- Writing ---------------------------------------------------------------------------------

    void rewriteSettings()
    {
        // RewriteSettings takes the old bytes, a header and the new value lines, and returns the
        // whole new file. With no old file the result starts with an empty line. Values are
        // replaced in place, or the section is added at the end, and the file closes with exactly
        // one empty line.
        const QStringList pws = {"0=1", "1=2", "2=3", "3=4", "4=5", "5=6", "6=7"};
        const QStringList server = {"URL=a", "Proxy=b", "ProxyPort=1", "ProxyUser=NOPASS", "ProxyPW=NOPASS"};

        // No file; a first and a second section; the same section again, in place.
        QByteArray file = RewriteSettings(std::nullopt, "[KORVEX PWs]", pws);
        QCOMPARE(file, QByteArray("\r\n[KORVEX PWs]\r\n0=1\r\n1=2\r\n2=3\r\n3=4\r\n4=5\r\n5=6\r\n6=7\r\n\r\n"));
        file = RewriteSettings(file, "[KORVEX Server And Proxy]", server);
        // One empty line separates the sections: the closing empty line of the first save is not
        // kept beside a new one. Saving the same values again must return the same bytes, or the
        // file would grow with every save.
        const QByteArray both = "\r\n[KORVEX PWs]\r\n0=1\r\n1=2\r\n2=3\r\n3=4\r\n4=5\r\n5=6\r\n6=7\r\n\r\n"
                                "[KORVEX Server And Proxy]\r\nURL=a\r\nProxy=b\r\nProxyPort=1\r\nProxyUser=NOPASS\r\nProxyPW=NOPASS\r\n\r\n";
        QCOMPARE(file, both);
        QCOMPARE(RewriteSettings(both, "[KORVEX PWs]", pws), both);
        QCOMPARE(RewriteSettings(both, "[KORVEX Server And Proxy]", server), both);

        // Everything else is copied byte for byte, bytes that are no letter included; a lone CR
        // ends a line and is written as CR LF.
        const QByteArray old = QByteArray("; megjegyz\xE9s \x81") + '\0' + QByteArray("\xFF\r\n[Levels]\r\na\rb\r\n");
        QCOMPARE(RewriteSettings(old, "[KORVEX PWs]", pws),
                 QByteArray(old).replace("a\rb", "a\r\nb") + "\r\n[KORVEX PWs]\r\n0=1\r\n1=2\r\n2=3\r\n3=4\r\n4=5\r\n5=6\r\n6=7\r\n\r\n");

        // A last line that is not empty stays, and gets its line end and the empty line.
        QCOMPARE(RewriteSettings(QByteArray("x\r\ny"), "[KORVEX PWs]", {"0=1"}), QByteArray("x\r\ny\r\n\r\n[KORVEX PWs]\r\n0=1\r\n\r\n"));
        // Only the final empty line is left out: earlier ones stay.
        QCOMPARE(RewriteSettings(QByteArray("x\r\n\r\n\r\n"), "[H]", {"v"}), QByteArray("x\r\n\r\n\r\n[H]\r\nv\r\n\r\n"));
        // An empty old file is like none.
        QCOMPARE(RewriteSettings(QByteArray(""), "[H]", {"v"}), QByteArray("\r\n[H]\r\nv\r\n\r\n"));
        // A section cut short by the end of the file, and a header on the last line, get all
        // their lines.
        QCOMPARE(RewriteSettings(QByteArray("[H]\r\nold1"), "[H]", {"v1", "v2"}), QByteArray("[H]\r\nv1\r\nv2\r\n\r\n"));
        // The header is the last line and has no line end. For the reader such a header starts
        // nothing, but the rewriter still recognises it and writes the values below it, so no
        // second copy of the section is added.
        QCOMPARE(RewriteSettings(QByteArray("a\r\n[H]"), "[H]", {"v1", "v2"}), QByteArray("a\r\n[H]\r\nv1\r\nv2\r\n\r\n"));
        // Every copy of the header gets the new lines, so that the reader finds them whichever it
        // reads last; a header in other letter case is no header.
        QCOMPARE(RewriteSettings(QByteArray("[H]\r\no\r\n[h]\r\no\r\n[H]\r\no\r\n"), "[H]", {"n"}),
                 QByteArray("[H]\r\nn\r\n[h]\r\no\r\n[H]\r\nn\r\n\r\n"));
        // Lines ending with LF alone get CR LF.
        QCOMPARE(RewriteSettings(QByteArray("a\nb\n"), "[H]", {"v"}), QByteArray("a\r\nb\r\n\r\n[H]\r\nv\r\n\r\n"));

        // The order of the seven texts is that of the keys in the file: administrator name, then
        // the passwords for sending data, exam, exercise, shutdown, update and statistics. "é" is
        // 233, so the last line holds 65535 - 233 = 65302.
        QCOMPARE(PWsLines({"abc", "", "", "", "", "", "é"}),
                 QStringList({"0=65438,65437,65436", "1=NOPASS", "2=NOPASS", "3=NOPASS", "4=NOPASS", "5=NOPASS", "6=65302"}));
        // The port is written as it was typed, so "+080" reaches the file unchanged and becomes 80
        // only on reading. Of these five values only the proxy user and the proxy password are
        // encoded.
        QCOMPARE(ServerAndProxyLines("http://x/", "p", "+080", "", "ab"),
                 QStringList({"URL=http://x/", "Proxy=p", "ProxyPort=+080", "ProxyUser=NOPASS", "ProxyPW=65438,65437"}));
    }

    // The panel's checks return an empty optional when the value is fit to be saved, and otherwise
    // a message that names the field by its caption.
    void panelChecks()
    {
        // The limit of 255 applies to the encoded text, not to the characters typed. 42 letters
        // take 42 * 5 digits and 41 commas, 251 in all; 43 letters would take 215 + 42 = 257 and
        // are refused. Characters with shorter numbers leave room for more, so 60 of them can
        // pass.
        QCOMPARE(CheckSecretValue("Vizsga jelszó", QString(42, QLatin1Char('a'))), std::nullopt);  // 251 code units
        QVERIFY(CheckSecretValue("Vizsga jelszó", QString(43, QLatin1Char('a'))).value().contains("\"Vizsga jelszó\""));
        QCOMPARE(CheckSecretValue("x", QString()), std::nullopt);
        QCOMPARE(CheckSecretValue("x", QString(60, QChar(0xFFFF))), std::nullopt);  // "0,0,...": 119 code units
        QCOMPARE(CheckPort("Proxy Port", "0"), std::nullopt);
        QCOMPARE(CheckPort("Proxy Port", "65535"), std::nullopt);
        QCOMPARE(CheckPort("Proxy Port", "+080"), std::nullopt);
        // The lower and the upper end, 0 and 65535, are accepted above, and here the nearest
        // values outside are refused. The last entries look like ports at a glance: one has a
        // letter o in place of the zero, the other a decimal point.
        for (const QString& bad : {QString(), QStringLiteral("65536"), QStringLiteral("-1"), QStringLiteral(" 80"), QStringLiteral("8o"),
                                   QStringLiteral("80.0")})
            QVERIFY2(CheckPort("Proxy Port", bad), qPrintable(bad));
        QCOMPARE(CheckPlainValue("Server URL", "http://mérés.hu/ő"), std::nullopt);
        // The message quotes the first character that cannot be saved. For the emoji it must show
        // both code units together, as half a pair is not a character. A line break is refused
        // because it would add a line, and the values are found by their position.
        QVERIFY(CheckPlainValue("Server URL", "http://中.hu/").value().contains("(\"中\")"));
        QVERIFY(CheckPlainValue("Server URL", QString::fromUtf8("a😀")).value().contains(QString::fromUtf8("(\"😀\")")));
        QVERIFY(CheckPlainValue("Proxy Server", "a\nb").value().contains("sortörés"));
    }

    // --- The window: loading ---------------------------------------------------------------------

    void panelLayout()
    {
        // The folder comes before the window, since the constructor already looks for the settings
        // file in the current folder. It also outlives the window, as local objects are destroyed
        // in reverse order.
        TempFolder folder;
        TfrmKORVEX w;
        QCOMPARE(w.pSetPass->size(), QSize(800, 600));
        QCOMPARE(w.pgSettings->parentWidget(), w.pSetPass);
        QCOMPARE(w.pgSettings->objectName(), QStringLiteral("pgSettings"));
        QCOMPARE(w.pgSettings->count(), 2);
        QCOMPARE(w.pgSettings->widget(0), w.tsUser);
        QCOMPARE(w.pgSettings->widget(1), w.tsServerAndProxy);
        QCOMPARE(w.pgSettings->tabText(0), QStringLiteral("Felhasználó"));
        // In a tab caption Qt takes a single ampersand as the mark of a shortcut key, so the
        // doubled one is what shows as "Server & Proxy".
        QCOMPARE(w.pgSettings->tabText(1), QStringLiteral("Server && Proxy"));
        QCOMPARE(w.pgSettings->currentWidget(), w.tsUser);
        QCOMPARE(w.tsUser->objectName(), QStringLiteral("tsUser"));
        QCOMPARE(w.tsServerAndProxy->objectName(), QStringLiteral("tsServerAndProxy"));
        QCOMPARE(w.pSetPass->font().family(), QStringLiteral("Arial"));
        QCOMPARE(w.pSetPass->font().pixelSize(), 16);
        QCOMPARE(w.eUserName->font().pixelSize(), 16);

        // One row for each label and its edit. The geometry is relative to the tab, and the flag
        // tells whether the typed text is hidden. The edits on the user tab all start at x = 412
        // and the others at 266, and the loop uses that to tell the tabs apart.
        struct Row {
            const char* label;
            const char* caption;
            QLineEdit* edit;
            const char* editName;
            QRect geometry;
            bool secret;
        };
        const Row rows[] = {
            {"lUserName", "Felhasználói név:", w.eUserName, "eUserName", {412, 75, 212, 26}, false},
            {"lExam", "Vizsga jelszó:", w.eExam, "eExam", {412, 159, 212, 26}, true},
            {"lExercisePW", "Gyakorlás jelszó:", w.eExercise, "eExercise", {412, 208, 212, 26}, true},
            {"lShutDown", "Kikapcsolás jelszó:", w.eShutdown, "eShutdown", {412, 258, 212, 26}, true},
            {"lDataSend", "Adatküldés jelszó:", w.eSendData, "eSendData", {412, 308, 212, 26}, true},
            {"lUpdate", "Frissítés jelszó:", w.eUpdate, "eUpdate", {412, 357, 212, 26}, true},
            {"lStat", "Statisztika jelszó:", w.eAdmin, "eAdmin", {412, 408, 212, 26}, true},
            {"lServerURL", "Server URL:", w.eServerURL, "eServerURL", {266, 72, 402, 26}, false},
            {"lProxyServer", "Proxy Server:", w.eProxyServer, "eProxyServer", {266, 134, 167, 26}, false},
            {"lProxyPort", "Proxy Port:", w.eProxyPort, "eProxyPort", {266, 182, 67, 26}, false},
            {"lProxyUser", "Proxy User:", w.eProxyUser, "eProxyUser", {266, 230, 167, 26}, false},
            {"lProxyPassword", "Proxy Password:", w.eProxyPassword, "eProxyPassword", {266, 278, 167, 26}, true},
        };
        for (const Row& row : rows) {
            const bool userTab = row.geometry.x() == 412;
            QWidget* tab = userTab ? w.tsUser : w.tsServerAndProxy;
            auto* label = tab->findChild<QLabel*>(QLatin1String(row.label));
            QVERIFY2(label, row.label);
            QCOMPARE(label->text(), QString::fromUtf8(row.caption));
            QCOMPARE(label->x(), userTab ? 207 : 128);
            // The label may sit up to 4 pixels off the top of its edit, because its height depends
            // on the font that the machine provides. The text after it prints the actual values,
            // so a failure on another machine can be understood from the log.
            QVERIFY2(label->y() >= row.geometry.y() - 4 && label->y() <= row.geometry.y() + 4,
                     qPrintable(QStringLiteral("%1 at y %2, height %3, font %4").arg(QLatin1String(row.label)).arg(label->y())
                                    .arg(label->height()).arg(label->font().toString())));
            QCOMPARE(row.edit->objectName(), QLatin1String(row.editName));
            QCOMPARE(row.edit->parentWidget(), tab);
            QCOMPARE(row.edit->geometry(), row.geometry);
            QCOMPARE(row.edit->echoMode(), row.secret ? QLineEdit::Password : QLineEdit::Normal);
            // The sign shown for hidden letters comes from the style and differs between
            // platforms, so the edits must answer this hint themselves with an asterisk.
            if (row.secret)
                QCOMPARE(row.edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, row.edit), int('*'));
            // 32767 is the default limit of a QLineEdit. A smaller one would cut off a long value
            // without a word, whereas the panel is meant to refuse it with a message when saving.
            QVERIFY(row.edit->maxLength() >= 32767);
        }
        w.eExam->setText(QStringLiteral("titok"));
        QCOMPARE(w.eExam->displayText(), QStringLiteral("*****"));

        const std::tuple<QPushButton*, const char*, const char*, QRect, QWidget*> buttons[] = {
            {w.btnSet, "btnSet", "Beállítás", {206, 506, 102, 32}, w.tsUser},
            {w.btnCancel, "btnCancel", "Mégsem", {522, 506, 102, 32}, w.tsUser},
            {w.Button1, "Button1", "Beállítás", {214, 514, 102, 32}, w.tsServerAndProxy},
            {w.btnCancel2, "btnCancel2", "Mégsem", {530, 514, 102, 32}, w.tsServerAndProxy},
        };
        for (const auto& [button, name, caption, geometry, tab] : buttons) {
            QCOMPARE(button->objectName(), QLatin1String(name));
            QCOMPARE(button->text(), QString::fromUtf8(caption));
            QCOMPARE(button->geometry(), geometry);
            QCOMPARE(button->parentWidget(), tab);
        }
        // The tabs are big enough for the buttons at their places.
        ShowWindow(w);
        // The panels are swapped by hand here, because only the layout matters and no command
        // needs to be typed. The limits are the far edges of the buttons on the user tab: 506 + 32
        // for the bottom and 522 + 102 = 624 for the right.
        w.pKORVEX->hide();
        w.pSetPass->show();
        QVERIFY(w.tsUser->height() >= 506 + 32);
        QVERIFY(w.tsUser->width() >= 624);
    }

    // A missing file is the normal state of a new installation, so no message may appear. The
    // edits of the server tab show the values in force, while those of the user tab stay empty as
    // long as the administrator name is the default.
    void noFileDefaults()
    {
        TempFolder folder;
        ModalAnswerer answers;
        TfrmKORVEX w;
        QVERIFY(!QFile::exists(SettingsPath()));
        QCOMPARE(answers.opened, 0);
        // The defaults that "NOPASS" brings back are those of the start.
        const std::array<QString, 7> keys = {w.UserName, w.SendDataPassword, w.ExamPassword, w.ExercisePassword,
                                             w.ShutdownPassword, w.UpdatePassword, w.StatisticsPassword};
        QCOMPARE(keys, kDefaultKeys);
        QCOMPARE(w.UserName, QStringLiteral("tovak"));
        QCOMPARE(w.StatisticsPassword, QStringLiteral("7gulf"));
        QCOMPARE(w.ProxyPort, 0);
        QCOMPARE(w.httpKORVEX->Proxy().type(), QNetworkProxy::NoProxy);
        QCOMPARE(w.eProxyPort->text(), QStringLiteral("0"));
        QCOMPARE(w.eServerURL->text(), w.ServerURL);
        QVERIFY(!w.ServerURL.isEmpty());
        QCOMPARE(w.eProxyServer->text(), QString());
        for (QLineEdit* edit : {w.eUserName, w.eExam, w.eExercise, w.eShutdown, w.eSendData, w.eUpdate, w.eAdmin})
            QCOMPARE(edit->text(), QString());
        QCOMPARE(w.Levels, DefaultLevels);
        QCOMPARE(w.Additions, DefaultAdditions);
    }

    // The file is written before the window exists, because the constructor does the loading. The
    // test follows the values to their three places: the fields of the window, the proxy of the
    // HTTP client and the edits of both tabs.
    void loadSchoolFileAtStart()
    {
        TempFolder folder;
        WriteSettings(Fixture(QStringLiteral("school.ini")));
        ModalAnswerer answers;
        TfrmKORVEX w;
        QCOMPARE(answers.messages, QStringList());
        CheckSchoolValues(w);
        const QNetworkProxy proxy = w.httpKORVEX->Proxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        // The proxy settings must have reached the HTTP client by the end of the constructor, so
        // that the first request already goes through the proxy. A proxy server that is empty
        // would give the type NoProxy instead.
        QCOMPARE(proxy.hostName(), QStringLiteral("proxy.iskola.hu"));
        QCOMPARE(proxy.port(), 3128);
        QCOMPARE(proxy.user(), QStringLiteral("tanár"));
        QCOMPARE(proxy.password(), QStringLiteral("Jelszó!"));
        QCOMPARE(w.eServerURL->text(), QStringLiteral("http://korvex.iskola.hu/mérés/"));
        QCOMPARE(w.eProxyServer->text(), QStringLiteral("proxy.iskola.hu"));
        QCOMPARE(w.eProxyPort->text(), QStringLiteral("3128"));
        QCOMPARE(w.eProxyUser->text(), QStringLiteral("tanár"));
        QCOMPARE(w.eProxyPassword->text(), QStringLiteral("Jelszó!"));
        // Not the default administrator name: the user tab shows the loaded values.
        QCOMPARE(w.eUserName->text(), QStringLiteral("Kovácsné"));
        QCOMPARE(w.eSendData->text(), QStringLiteral("Küldés1"));
        QCOMPARE(w.eExam->text(), QStringLiteral("vizsgaőr"));
        QCOMPARE(w.eExercise->text(), QStringLiteral("plimbart"));
        QCOMPARE(w.eShutdown->text(), QStringLiteral("leállítás"));
        QCOMPARE(w.eUpdate->text(), QStringLiteral("frissítő"));
        QCOMPARE(w.eAdmin->text(), QStringLiteral("Statisztikű"));
        // The file is only read.
        QCOMPARE(SettingsBytes(), Fixture(QStringLiteral("school.ini")));
    }

    // The password "a" is loaded and in force, yet the user tab shows nothing, because the name is
    // still the default. What decides about filling the tab is the name alone, not whether the
    // file held other keys.
    void defaultNameLeavesUserTabAlone()
    {
        TempFolder folder;
        WriteSettings(Lines({"", "[KORVEX PWs]", "0=NOPASS", "1=65438", "2=NOPASS", "3=NOPASS", "4=NOPASS", "5=NOPASS", "6=NOPASS", ""}));
        TfrmKORVEX w;
        QCOMPARE(w.SendDataPassword, QStringLiteral("a"));
        for (QLineEdit* edit : {w.eUserName, w.eExam, w.eExercise, w.eShutdown, w.eSendData, w.eUpdate, w.eAdmin})
            QCOMPARE(edit->text(), QString());
    }

    // The bad input table at start: a clear message naming file and line, no crash, the values
    // read before the fault in force, and step 5 applied to them.
    void loadFaultAtStart_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("line");
        QTest::newRow("malformed port") << Lines({"[KORVEX Server And Proxy]", "URL=http://uj.hu/", "Proxy=p.hu", "ProxyPort=80-as", "ProxyUser=NOPASS", "ProxyPW=NOPASS", ""})
                                        << "Sor: 4";
        QTest::newRow("short norm line") << Fixture(QStringLiteral("written.ini")) + Lines({"[Levels]", "Szint 1=1,2,3", "", "", "", "", "", "", "", ""})
                                         << "Sor: 19";
        QTest::newRow("missing value line at the end") << Fixture(QStringLiteral("written.ini")) + Lines({"[Additions]", "A=" + Repeat("1", 75)})
                                                       << "Sor: 20";
        QByteArray garbage = Fixture(QStringLiteral("written.ini")) + "[Divisions]\r\n";
        QRandomGenerator random(99);
        for (int i = 0; i < 50000; ++i)
            garbage.append(char(random.bounded(256)));
        QTest::newRow("binary garbage") << garbage << "Sor: 19";
        QTest::newRow("1 MB line") << Fixture(QStringLiteral("written.ini")) + Lines({"[Levels]", "Szint 1=" + QString(1 << 20, QLatin1Char('1')), ""})
                                   << "Sor: 19";
        // A posting key with a character outside its alphabet: said as any malformed line is.
        QTest::newRow("posting key with a hyphen")
            << Fixture(QStringLiteral("written.ini")) +
                   Lines({"[KORVEX Posting Key]", "Key=" + EncodeSetting(QStringLiteral("Ab3dEf6hIj9lMn2pQr5tUv8xYz1B4C7-")), ""})
            << "Sor: 19";
    }
    // The row's file is written before the window is built, and the object that answers message
    // boxes is created before it too, since the message already appears in the constructor.
    void loadFaultAtStart()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, line);
        TempFolder folder;
        WriteSettings(file);
        ModalAnswerer answers;
        TfrmKORVEX w;
        QCOMPARE(answers.messages.size(), 1);
        const QString message = answers.messages.first();
        QVERIFY2(message.startsWith(QStringLiteral("Hiba a beállítások fájljában!")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("Fájl: ") + QDir::toNativeSeparators(SettingsPath()) + QLatin1Char('\n')), qPrintable(message));
        QVERIFY2(message.contains(QLatin1Char('\n') + line + QLatin1Char('\n')), qPrintable(message));
        QVERIFY(message.size() < 500);
        // The file is left as it was.
        QCOMPARE(SettingsBytes(), file);
        // The first row has the fault in the server section itself, so the URL and the proxy above
        // the port count and the port stays 0. In all other rows the fixture's two sections are
        // read in full before the added one fails, so the name and URL come from there.
        if (file.startsWith("[KORVEX Server And Proxy]")) {
            QCOMPARE(w.ServerURL, QStringLiteral("http://uj.hu/"));
            QCOMPARE(w.eServerURL->text(), QStringLiteral("http://uj.hu/"));
            QCOMPARE(w.httpKORVEX->Proxy().hostName(), QStringLiteral("p.hu"));
            QCOMPARE(w.eProxyPort->text(), QStringLiteral("0"));
        } else {
            QVERIFY2(!message.contains(QStringLiteral("Ab3dEf")), qPrintable(message));
            QCOMPARE(w.PostingKey, QString());
            QCOMPARE(w.UserName, QStringLiteral("Igazgató Úr"));
            QCOMPARE(w.eUserName->text(), QStringLiteral("Igazgató Úr"));
            QCOMPARE(w.ServerURL, QStringLiteral("http://szerver.iskola.hu/korvex/"));
        }
        // The program goes on.
        ShowWindow(w);
        QCOMPARE(w.lMode->text(), QStringLiteral("GYAKORLÁS"));
        QVERIFY(w.btnAddition->isEnabled());
    }

    // A folder with the name of the file does exist but cannot be read as a file. This brings up
    // the reading error without any change of access rights. The values then stay at their
    // defaults, and the edits are still filled.
    void unreadableFileAtStart()
    {
        TempFolder folder;
        QVERIFY(QDir().mkdir(SettingsPath()));  // a folder of that name
        ModalAnswerer answers;
        TfrmKORVEX w;
        QCOMPARE(answers.messages.size(), 1);
        QVERIFY2(answers.messages.first().startsWith(QStringLiteral("A beállítások fájlja nem olvasható.")),
                 qPrintable(answers.messages.first()));
        QCOMPARE(w.UserName, QStringLiteral("tovak"));
        QCOMPARE(w.eProxyPort->text(), QStringLiteral("0"));
    }

    // --- The window: saving ----------------------------------------------------------------------

    void saveUserTabWithoutFile()
    {
        // The edits of the user tab are empty with the default name, and empty edits are stored as
        // NOPASS. After the save the file is read again, NOPASS gives the defaults back, and so
        // nothing changes in the program.
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        OpenSettingsPanel(w);
        QCOMPARE(w.lMode->text(), QStringLiteral("BEÁLLÍTÁS"));
        QTest::mouseClick(w.btnSet, Qt::LeftButton);
        QCOMPARE(SettingsBytes(), QByteArray("\r\n[KORVEX PWs]\r\n0=NOPASS\r\n1=NOPASS\r\n2=NOPASS\r\n3=NOPASS\r\n4=NOPASS\r\n5=NOPASS\r\n6=NOPASS\r\n\r\n"));
        // Writing must leave no temporary file behind. The check of the whole folder that follows
        // finds a leftover of any other name as well.
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("korvex_temp.ini"))));
        QCOMPARE(QDir::current().entryList(QDir::Files), QStringList{QStringLiteral("korvex.ini")});
        QVERIFY(w.pSetPass->isHidden());
        QVERIFY(!w.pKORVEX->isHidden());
        QCOMPARE(w.UserName, QStringLiteral("tovak"));
        QCOMPARE(w.SendDataPassword, QStringLiteral("Kelvora"));
        QCOMPARE(w.ExamPassword, QStringLiteral("vorb"));
        QCOMPARE(w.StatisticsPassword, QStringLiteral("7gulf"));
        QCOMPARE(w.eUserName->text(), QString());
    }

    // Four saves, alternating between the tabs, check that each one replaces its own section and
    // leaves the other as it was. The order matters: the first save changes the administrator
    // name, and from then on the user tab is filled from memory.
    void saveEachTabTwice()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        OpenSettingsPanel(w);
        w.eUserName->setText(QStringLiteral("Kiss"));
        w.eSendData->setText(QStringLiteral("abc"));
        w.eExam->setText(QStringLiteral("Tóth"));
        QTest::mouseClick(w.btnSet, Qt::LeftButton);
        const QByteArray users1 = "\r\n[KORVEX PWs]\r\n"
                                  "0=65460,65430,65420,65420\r\n"
                                  "1=65438,65437,65436\r\n"
                                  "2=65451,65292,65419,65431\r\n"
                                  "3=NOPASS\r\n4=NOPASS\r\n5=NOPASS\r\n6=NOPASS\r\n\r\n";
        QCOMPARE(SettingsBytes(), users1);
        QCOMPARE(w.UserName, QStringLiteral("Kiss"));
        QCOMPARE(w.ExamPassword, QStringLiteral("Tóth"));
        // The exercise edit was left empty and went into the file as NOPASS, so the reload brought
        // its default into force. That default is now also in the edit, and the next save of this
        // tab will write it in encoded form.
        QCOMPARE(w.ExercisePassword, QStringLiteral("plimbart"));
        // Another administrator name: the user tab shows the loaded values.
        QCOMPARE(w.eExercise->text(), QStringLiteral("plimbart"));

        OpenSettingsPanel(w);  // with the new administrator name
        w.pgSettings->setCurrentWidget(w.tsServerAndProxy);
        w.eServerURL->setText(QStringLiteral("http://x.hu/"));
        w.eProxyServer->setText(QStringLiteral("proxy"));
        w.eProxyPort->setText(QStringLiteral("8080"));
        w.eProxyUser->setText(QStringLiteral("ab"));
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        const QByteArray server1 = "[KORVEX Server And Proxy]\r\n"
                                   "URL=http://x.hu/\r\nProxy=proxy\r\nProxyPort=8080\r\n"
                                   "ProxyUser=65438,65437\r\nProxyPW=NOPASS\r\n\r\n";
        QCOMPARE(SettingsBytes(), users1 + server1);
        QCOMPARE(w.httpKORVEX->Proxy().hostName(), QStringLiteral("proxy"));
        QCOMPARE(w.httpKORVEX->Proxy().port(), 8080);
        QCOMPARE(w.httpKORVEX->Proxy().user(), QStringLiteral("ab"));

        // The tab last chosen stays active.
        OpenSettingsPanel(w);
        QCOMPARE(w.pgSettings->currentWidget(), w.tsServerAndProxy);
        w.eProxyPassword->setText(QStringLiteral("új"));
        w.eProxyPort->setText(QStringLiteral("3128"));
        // The handler is called directly, and it saves the tab that is in front, as the server tab
        // is here. The saving buttons of both tabs therefore need no handler of their own.
        w.btnSetClick();
        const QByteArray server2 = "[KORVEX Server And Proxy]\r\n"
                                   "URL=http://x.hu/\r\nProxy=proxy\r\nProxyPort=3128\r\n"
                                   "ProxyUser=65438,65437\r\nProxyPW=65285,65429\r\n\r\n";
        QCOMPARE(SettingsBytes(), users1 + server2);

        OpenSettingsPanel(w);
        w.pgSettings->setCurrentWidget(w.tsUser);
        w.eUserName->setText(QStringLiteral("Kiss"));
        w.eSendData->clear();
        w.eAdmin->setText(QStringLiteral("abc"));
        w.btnSetClick();
        // After the first save the user tab was refilled from memory (another administrator
        // name), so the defaults in force are now stored as typed values.
        const QByteArray users2 = "\r\n[KORVEX PWs]\r\n"
                                  "0=65460,65430,65420,65420\r\n"
                                  "1=NOPASS\r\n"
                                  "2=65451,65292,65419,65431\r\n"
                                  "3=65423,65427,65430,65426,65437,65438,65421,65419\r\n"
                                  "4=65432,65438,65421,65417,65434,65427,65424,65425\r\n"
                                  "5=65433,65421,65430,65420,65424,65425\r\n"
                                  "6=65438,65437,65436\r\n\r\n";
        QCOMPARE(SettingsBytes(), users2 + server2);
        // The edit was cleared before the save, so the file holds NOPASS and the password goes
        // back to its default. Clearing a field on the user tab is the way to return to the
        // default, not to an empty password.
        QCOMPARE(w.SendDataPassword, QStringLiteral("Kelvora"));
        QCOMPARE(w.StatisticsPassword, QStringLiteral("abc"));
        QVERIFY(SettingsBytes().endsWith("ProxyPW=65285,65429\r\n\r\n") && !SettingsBytes().endsWith("\r\n\r\n\r\n"));
    }

    // A file written by another copy is written again the same, byte for byte.
    void otherCopysFileRoundTrip()
    {
        TempFolder folder;
        const QByteArray written = Fixture(QStringLiteral("written.ini"));
        WriteSettings(written);
        TfrmKORVEX w;
        ShowWindow(w);
        QCOMPARE(w.UserName, QStringLiteral("Igazgató Úr"));
        OpenSettingsPanel(w);
        // "NOPASS" of key 4 was loaded as the default, which is now a typed value.
        w.eShutdown->clear();
        w.btnSetClick();
        // Every other key was decoded from the file, shown in its edit and encoded again. Equal
        // bytes mean that none of these steps changes a value, and that the order of lines and the
        // empty lines are kept.
        QCOMPARE(SettingsBytes(), written);
        OpenSettingsPanel(w);
        w.pgSettings->setCurrentWidget(w.tsServerAndProxy);
        w.btnSetClick();
        QCOMPARE(SettingsBytes(), written);
    }

    // Hand-written sections and lines survive any number of saves and are read after each.
    void handWrittenSectionsSurvive()
    {
        TempFolder folder;
        const QByteArray school = Fixture(QStringLiteral("school.ini"));
        WriteSettings(school);
        TfrmKORVEX w;
        ShowWindow(w);

        // The expected file is made from the fixture's own lines, by overwriting the five values
        // from index 2 and the seven from index 9. The rest of the list stays as written by hand,
        // which is exactly what a save has to leave alone.
        QList<QByteArray> expected = SplitLines(school);
        const QList<QByteArray> server = {"URL=http://korvex.iskola.hu/m\xE9r\xE9s/", "Proxy=", "ProxyPort=0",
                                          "ProxyUser=65419,65438,65425,65310,65421", "ProxyPW=NOPASS"};
        // The labels are the program's own here, so the line that was labelled "9=" by hand comes
        // back as "1=". The values under them are the same, except for the fourth, which is the
        // exercise password typed in the loop.
        const QList<QByteArray> pws = {"0=65460,65424,65417,65310,65436,65420,65425,65302",
                                       "1=65460,65283,65427,65435,65302,65420,65486",
                                       "2=65417,65430,65413,65420,65432,65438,65198,65421",
                                       "3=65432,65414,65438,65428,65424,65421,65427,65292",
                                       "4=65427,65434,65310,65427,65427,65298,65419,65310,65420",
                                       "5=65433,65421,65430,65420,65420,65298,65419,65198",
                                       "6=65452,65419,65438,65419,65430,65420,65413,65419,65430,65428,65166"};
        for (int i = 0; i < 5; ++i)
            expected[2 + i] = server[i];
        for (int i = 0; i < 7; ++i)
            expected[9 + i] = pws[i];
        // The hand-written last line "; vége" keeps its place; it gets a line end and the
        // closing empty line.
        QByteArray expectedBytes = expected.join("\r\n") + "\r\n\r\n";

        // The second round saves the same values over the result of the first and must give the
        // same bytes. An empty line added at each save, or a section written twice, would show up
        // here.
        for (int round = 0; round < 2; ++round) {
            OpenSettingsPanel(w);
            w.pgSettings->setCurrentWidget(w.tsServerAndProxy);
            w.eProxyServer->clear();
            w.eProxyPort->setText(QStringLiteral("0"));
            w.eProxyPassword->clear();
            w.btnSetClick();
            QVERIFY(!PanelOpen(w));
            QCOMPARE(w.httpKORVEX->Proxy().type(), QNetworkProxy::NoProxy);  // direct at once
            QCOMPARE(w.Levels, SchoolLevels());
            QCOMPARE(w.Additions, SchoolAdditions());

            OpenSettingsPanel(w);
            w.pgSettings->setCurrentWidget(w.tsUser);
            w.eExercise->setText(QStringLiteral("gyakorló"));
            w.btnSetClick();
            QVERIFY(!PanelOpen(w));
            QCOMPARE(SettingsBytes(), expectedBytes);
            QCOMPARE(w.ExercisePassword, QStringLiteral("gyakorló"));
            QCOMPARE(w.Levels, SchoolLevels());
            QCOMPARE(w.Additions, SchoolAdditions());
        }
        // The hand-written lines, byte for byte.
        for (const QByteArray& line : SplitLines(school).mid(17))
            QVERIFY2(SettingsBytes().contains(line + "\r\n"), line.constData());
    }

    // A school's settings file from the technician carries the posting key; the panel never
    // writes its section, and every save of either tab copies it through byte for byte.
    void postingKeyCopiedThrough()
    {
        TempFolder folder;
        const QString key = QStringLiteral("Zq0Yp9Xo8Wn7Vm6Ul5Tk4Sj3Ri2Qh1Pg");
        // The section is built as bytes once, so that it can be searched for in the saved file as
        // one piece. The line break put in front of it in the search makes sure that the header
        // still begins a line.
        const QByteArray keySection = Lines({"[KORVEX Posting Key]", "Key=" + EncodeSetting(key)});
        WriteSettings(Lines({"", "[KORVEX Server And Proxy]", "URL=https://korvex.tankerulet.example/iskola/031234/", "Proxy=",
                             "ProxyPort=0", "ProxyUser=NOPASS", "ProxyPW=NOPASS"}) +
                      keySection + Lines({""}));
        TfrmKORVEX w;
        ShowWindow(w);
        QCOMPARE(w.PostingKey, key);
        // The user tab is saved twice, with the server tab in between, so the section is copied
        // both when the one before it is rewritten and when a new one is added after it. The key
        // must also still be in memory after each reload.
        for (QWidget* tab : {w.tsUser, w.tsServerAndProxy, w.tsUser}) {
            OpenSettingsPanel(w);
            w.pgSettings->setCurrentWidget(tab);
            w.btnSetClick();
            QVERIFY(!PanelOpen(w));
            QVERIFY2(SettingsBytes().contains("\r\n" + keySection), SettingsBytes().constData());
            QCOMPARE(w.PostingKey, key);
        }
        // Nothing on the panel shows it.
        for (QLineEdit* edit : w.pSetPass->findChildren<QLineEdit*>())
            QVERIFY(!edit->text().contains(key));
        // A save of the server tab over a section that lost its last lines does not eat the key.
        QCOMPARE(RewriteSettings(Lines({"[KORVEX Server And Proxy]", "URL=a"}) + keySection, kServerAndProxyHeader,
                                 ServerAndProxyLines("b", "", "0", "", "")),
                 Lines({"[KORVEX Server And Proxy]", "URL=b", "Proxy=", "ProxyPort=0", "ProxyUser=NOPASS", "ProxyPW=NOPASS"}) +
                     keySection + Lines({""}));
    }

    // The address is typed on the server tab, but the save is made from the user tab. The reload
    // after it fills the edits from memory again, so the typed address is gone and not left as a
    // change that looks saved.
    void userTabSavesOnlyItsSection()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        const QString url = w.ServerURL;
        OpenSettingsPanel(w);
        w.pgSettings->setCurrentWidget(w.tsServerAndProxy);
        w.eServerURL->setText(QStringLiteral("http://mashol/"));
        w.pgSettings->setCurrentWidget(w.tsUser);
        w.btnSetClick();
        QCOMPARE(w.ServerURL, url);
        QCOMPARE(w.eServerURL->text(), url);
        QVERIFY(!SettingsBytes().contains("URL="));
    }

    // Cancelling only closes the panel: it neither reads the file again nor refills the edits. So
    // the file, the values in force and the proxy stay as they were, while the typed text waits in
    // the edit for the next opening.
    void cancelKeepsEverything()
    {
        TempFolder folder;
        const QByteArray written = Fixture(QStringLiteral("written.ini"));
        WriteSettings(written);
        TfrmKORVEX w;
        ShowWindow(w);
        OpenSettingsPanel(w);
        w.eExam->setText(QStringLiteral("más"));
        QTest::mouseClick(w.btnCancel, Qt::LeftButton);
        QVERIFY(!PanelOpen(w));
        QCOMPARE(SettingsBytes(), written);
        QCOMPARE(w.ExamPassword, QStringLiteral("vizsga"));
        OpenSettingsPanel(w);
        QCOMPARE(w.eExam->text(), QStringLiteral("más"));  // what was typed, shown again
        w.pgSettings->setCurrentWidget(w.tsServerAndProxy);
        w.eProxyServer->setText(QStringLiteral("p"));
        QTest::mouseClick(w.btnCancel2, Qt::LeftButton);
        QVERIFY(!PanelOpen(w));
        QCOMPARE(SettingsBytes(), written);
        QCOMPARE(w.httpKORVEX->Proxy().type(), QNetworkProxy::NoProxy);
    }

    // Refused on the panel before anything is saved: a port that is not a whole number, an
    // encoded value beyond 255 code units, a plain value the file cannot hold.
    void refusals_data()
    {
        QTest::addColumn<bool>("serverTab");
        QTest::addColumn<QString>("editName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("says");
        // Each row names the tab, the edit by its object name, the text to type and a part of the
        // message. The message must name the field by its caption, or show the character that
        // cannot be saved.
        QTest::newRow("port with letters") << true << "eProxyPort" << "nyolcvan" << "\"Proxy Port\"";
        QTest::newRow("empty port") << true << "eProxyPort" << "" << "\"Proxy Port\"";
        QTest::newRow("port too large") << true << "eProxyPort" << "65536" << "\"Proxy Port\"";
        QTest::newRow("negative port") << true << "eProxyPort" << "-80" << "\"Proxy Port\"";
        QTest::newRow("port with a space") << true << "eProxyPort" << "80 " << "\"Proxy Port\"";
        QTest::newRow("long proxy password") << true << "eProxyPassword" << QString(43, QLatin1Char('j')) << "\"Proxy Password\"";
        QTest::newRow("URL beyond Windows-1250") << true << "eServerURL" << "http://例え.jp/" << "(\"例\")";
        QTest::newRow("line break in the proxy") << true << "eProxyServer" << "a\nb" << "\"Proxy Server\"";
        QTest::newRow("long administrator name") << false << "eUserName" << QString(43, QLatin1Char('n')) << "\"Felhasználói név\"";
        QTest::newRow("long exam password") << false << "eExam" << QString(100, QChar(0x0151)) << "\"Vizsga jelszó\"";
    }
    // Each value is tried with no file and with one, because a refused save must neither create
    // the file nor change it. The name in force is remembered first, to show that memory is
    // untouched as well.
    void refusals()
    {
        QFETCH(bool, serverTab);
        QFETCH(QString, editName);
        QFETCH(QString, text);
        QFETCH(QString, says);
        for (bool withFile : {false, true}) {
            TempFolder folder;
            const QByteArray written = Fixture(QStringLiteral("written.ini"));
            if (withFile)
                WriteSettings(written);
            TfrmKORVEX w;
            ShowWindow(w);
            const QString userName = w.UserName;
            OpenSettingsPanel(w);
            w.pgSettings->setCurrentWidget(serverTab ? w.tsServerAndProxy : w.tsUser);
            w.pSetPass->findChild<QLineEdit*>(editName)->setText(text);
            // The answering object is created after the panel was opened and lives through both
            // saves. The count staying at 1 after the second click proves that the corrected value
            // was accepted without a message.
            ModalAnswerer answers;
            w.btnSetClick();
            QCOMPARE(answers.messages.size(), 1);
            QVERIFY2(answers.messages.first().contains(says), qPrintable(answers.messages.first()));
            QVERIFY(answers.messages.first().contains(QStringLiteral("A beállítások nem lettek mentve.")));
            QVERIFY(PanelOpen(w));
            QCOMPARE(QFile::exists(SettingsPath()), withFile);
            if (withFile)
                QCOMPARE(SettingsBytes(), written);
            QCOMPARE(w.UserName, userName);
            // Mended, the save goes through.
            w.pSetPass->findChild<QLineEdit*>(editName)->setText(editName == QLatin1String("eProxyPort") ? QStringLiteral("8080")
                                                                                                         : QStringLiteral("jó"));
            w.btnSetClick();
            QCOMPARE(answers.messages.size(), 1);
            QVERIFY(!PanelOpen(w));
        }
    }

    // The accepted side of the length limit, through the whole path: both texts take 42 * 5 + 41 =
    // 251 characters in the file. They are compared after the reload, so encoding, writing and
    // decoding must all keep their full length.
    void longestSecretsAreSaved()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        OpenSettingsPanel(w);
        const QString name(42, QChar(0x00E9));  // 42 x "65302", 251 code units
        w.eUserName->setText(name);
        w.eAdmin->setText(QString(42, QLatin1Char('7')));
        w.btnSetClick();
        QVERIFY(!PanelOpen(w));
        QCOMPARE(w.UserName, name);
        QCOMPARE(w.StatisticsPassword, QString(42, QLatin1Char('7')));
    }

    // A failed write keeps the old file whole, says so, and the panel stays open.
    void unwritableFolder()
    {
        TempFolder folder;
        const QByteArray written = Fixture(QStringLiteral("written.ini"));
        WriteSettings(written);
        TfrmKORVEX w;
        ShowWindow(w);
        OpenSettingsPanel(w);
        w.eExam->setText(QStringLiteral("új vizsga"));
        {
            // The folder is locked only within this block, so that the save after it can succeed.
            // Some accounts can write regardless of access rights, such as root on Unix. The test
            // is then skipped, as it could not bring about the failure.
            UnwritableFolder locked(folder.path());
            if (!locked.works())
                QSKIP("No way to make a folder unwritable here.");
            ModalAnswerer answers;
            // The save fails twice, once when called directly, to see its return value, and once
            // through the button, to see that the panel stays open. That is why two messages are
            // expected.
            QVERIFY(!w.SaveSettings(TfrmKORVEX::SettingsSection::Users));
            w.btnSetClick();
            QCOMPARE(answers.messages.size(), 2);
            const QString message = answers.messages.first();
            QVERIFY2(message.startsWith(QStringLiteral("A beállítások fájlja nem írható.\n\nFájl: ") + QDir::toNativeSeparators(SettingsPath())), qPrintable(message));
            QVERIFY(message.contains(QStringLiteral("a régi beállítások fájlja változatlan")));
            QVERIFY(PanelOpen(w));
            QCOMPARE(SettingsBytes(), written);
            QCOMPARE(w.ExamPassword, QStringLiteral("vizsga"));
            // No half-written file may remain in the folder, and the old settings file must be the
            // only one there. The password in memory is the old one too, since a failed write is
            // not followed by a reload.
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("korvex.ini")});
        }
        // Writable again, the same click saves.
        w.btnSetClick();
        QVERIFY(!PanelOpen(w));
        QCOMPARE(w.ExamPassword, QStringLiteral("új vizsga"));
    }

    // A save starts from the old file, because the sections it does not write are copied from
    // there. If the old file cannot be read, the save must stop: writing only the new section
    // would throw away the norms, the exercises and the posting key.
    void oldFileUnreadable()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        QVERIFY(QDir().mkdir(SettingsPath()));  // appears after the start: a folder of that name
        OpenSettingsPanel(w);
        ModalAnswerer answers;
        w.btnSetClick();
        QCOMPARE(answers.messages.size(), 1);
        QVERIFY2(answers.messages.first().startsWith(QStringLiteral("A régi beállítások fájlja nem olvasható.")),
                 qPrintable(answers.messages.first()));
        QVERIFY(PanelOpen(w));
        QVERIFY(QFileInfo(SettingsPath()).isDir());
    }

    // A fault in a hand-written section: the save goes through, the reload says where the fault
    // is, and the panel stays open as after any failed reload.
    void reloadFaultKeepsPanelOpen()
    {
        TempFolder folder;
        const QByteArray broken = Fixture(QStringLiteral("written.ini")) + Lines({"[Divisions]", "A=1,2", "B=1,2"});
        WriteSettings(broken);
        ModalAnswerer answers;
        TfrmKORVEX w;
        QCOMPARE(answers.messages.size(), 1);
        ShowWindow(w);
        OpenSettingsPanel(w);
        w.eExam->setText(QStringLiteral("másik"));
        w.btnSetClick();
        QCOMPARE(answers.messages.size(), 2);
        QVERIFY(answers.messages.last().contains(QStringLiteral("Sor: 19")));
        QVERIFY(PanelOpen(w));
        // The new password is in force although the reload failed, because its section stands
        // before the faulty one. The broken lines are copied as they are; the save only adds the
        // closing empty line.
        QCOMPARE(w.ExamPassword, QStringLiteral("másik"));
        QVERIFY(SettingsBytes().endsWith("[Divisions]\r\nA=1,2\r\nB=1,2\r\n\r\n"));
        w.btnCancelClick();
        QVERIFY(!PanelOpen(w));
    }

    // --- The command word and the settings in use ------------------------------------------------

    void morvindOpensThePanel()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        PressKey(w, Qt::Key_F12, Qt::ControlModifier);
        TypeText(w, QStringLiteral("tovak"));
        w.eEducationID->setFocus();
        // The command is recognised while it is typed, without Enter: six letters do nothing and
        // the seventh opens the panel. Both edits must then be empty and show normal text again,
        // so that the name and the command do not stay behind in them.
        TypeText(w, QStringLiteral("morvin"));
        QVERIFY(w.pSetPass->isHidden());
        TypeText(w, QStringLiteral("d"));
        QCOMPARE(w.lMode->text(), QStringLiteral("BEÁLLÍTÁS"));
        QCOMPARE(w.eName->text(), QString());
        QCOMPARE(w.eEducationID->text(), QString());
        QCOMPARE(w.eName->echoMode(), QLineEdit::Normal);
        QCOMPARE(w.eEducationID->echoMode(), QLineEdit::Normal);
        QVERIFY(!w.pSetPass->isHidden());
        QVERIFY(w.pKORVEX->isHidden());
        QCOMPARE(w.pgSettings->currentWidget(), w.tsUser);
        // Typing reaches the panel's edits.
        w.eUserName->setFocus();
        TypeText(w, QStringLiteral("Nagy 1"));
        QCOMPARE(w.eUserName->text(), QStringLiteral("Nagy 1"));
        w.btnCancelClick();
        QVERIFY(!w.pKORVEX->isHidden());
        QVERIFY(w.pSetPass->isHidden());
        QCOMPARE(w.lMode->text(), QStringLiteral("BEÁLLÍTÁS"));
    }

    void customNormInScoreLine()
    {
        TempFolder folder;
        WriteSettings(Fixture(QStringLiteral("school.ini")));  // class 4 addition: 10
        TfrmKORVEX w;
        ShowWindow(w);
        // Class 4 is the one chosen at the start, so the norm of 10 from the fixture applies. Five
        // right answers of 10 make 50%. The three wrong ones do not lower the result but move the
        // counter on to exercise 9.
        QVERIFY(w.ClassButtons[4]->isChecked());
        QTest::mouseClick(w.btnAddition, Qt::LeftButton);
        for (int k = 0; k < 5; ++k)
            AnswerWith(w, RightAnswerOnScreen(w));
        for (int k = 0; k < 3; ++k)
            AnswerWith(w, 0);
        for (int tick = 0; tick < 62; ++tick)
            w.timerKORVEXTimer();
        QVERIFY(!w.pRelax->isHidden());
        QCOMPARE(w.lScore->text(), QStringLiteral("EREDMÉNYED: 50%\r\rA(z) 9. feladatnál jártál és 5 feladatot oldottál meg helyesen!\r"));
        QCOMPARE(w.Percentage(5, 8, 5), std::optional<quint16>(23));  // 5 / 22, the norm written as 278
    }

    void customExamExercise()
    {
        TempFolder folder;
        WriteSettings(Fixture(QStringLiteral("school.ini")));
        TfrmKORVEX w;
        ShowWindow(w);
        // The exam command with the file's administrator name and exam password.
        PressKey(w, Qt::Key_F12, Qt::ControlModifier);
        // Both words come from the fixture, with accented letters. The exam command thus works
        // only if the file's values have replaced the defaults and typed text is compared with the
        // decoded one.
        TypeText(w, QStringLiteral("Kovácsné"));
        w.eEducationID->setFocus();
        TypeText(w, QStringLiteral("vizsgaőr"));
        QCOMPARE(w.lMode->text(), QStringLiteral("VIZSGA"));
        // The name, the identifier and a date of birth ten years back are filled in before the
        // exercise button is used. The date is taken relative to today, so the age stays the same
        // whenever the test runs.
        w.eName->setText(QStringLiteral("Kiss Anna"));
        w.eEducationID->setText(QStringLiteral("71234567890"));
        w.dtpKORVEX->setDate(QDate::currentDate().addYears(-10));
        QVERIFY(w.btnAddition->isEnabled());
        QTest::mouseClick(w.btnAddition, Qt::LeftButton);
        QCOMPARE(w.lX->text(), QStringLiteral("11"));
        QCOMPARE(w.lY->text(), QStringLiteral("75"));
        // The first exercise of the file's list is 11 + 75, so 86 is the right answer, and the
        // next exercise on the screen is the second of the list, 12 + 74. The list is used in its
        // order during an exam.
        AnswerWith(w, 86);
        QCOMPARE(w.CorrectCount[opAddition], 1);
        QCOMPARE(ExerciseOnScreen(w), QStringLiteral("12 + 74 = ??"));
        // The counter is set to 74 to skip ahead, and the next exercise is then the 75th and last
        // one. It shows 85, which proves that the number kept modulo 256 is also the one used on
        // the screen.
        w.ExerciseNo = 74;
        w.NextExercise();
        QCOMPARE(ExerciseOnScreen(w), QStringLiteral("85 + 1 = ??"));  // written as 341
    }
};

// The .moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header. Without it, the code that moc generates for the class would be missing when
// linking.
KORVEX_TEST_MAIN(TestSettings)
#include "test_settings.moc"
