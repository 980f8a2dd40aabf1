// Nothing accepted is lost: the program's files under faults (a full disk, the file size limit, a
// read-only folder, kill -9 while the settings are saved, odd encodings, an out-of-range port),
// the server's refusal told apart from a lost connection, a slow download with its progress box,
// a line of the results file longer than any record, and the permissions of new files. All
// through the real window.
//
// The full disk is a small tmpfs that the test mounts when it runs as root (a read-only folder is
// a read-only tmpfs then, as root writes into any folder); otherwise those tests are skipped with
// the reason printed.

#include "common/program_folder.h"
#include "config/settings_file.h"
#include "results/record.h"
#include "transfer/http_client.h"
#include "shell/record_rows_model.h"
#include "shell/uMain.h"
#include "statistics/csv_export.h"
#include "tests/support/exam.h"
#include "tests/support/http_server.h"
#include "tests/support/system.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTableView>

#include <QElapsedTimer>
#include <QThread>

#include <optional>

using namespace korvex;

namespace {

const QString kSendFailed = QStringLiteral(
    "Az adatokat nem tudtuk elküldeni.\n\nLehetséges hibák:\n - Nincs internet kapcsolat?\n"
    " - Nem érhető el a központi szerver, karbantartás?\n\n"
    "(Az adatok a helyi gépen mentésre kerültek, de mielőbb szóljon a program készítőjének.)");
const QString kRecord = QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");
const QByteArray kOldDatabase = "e,2020/2021,3,Old Copy,2011.01.01.,11111111111,1,1,1,1,1,1,1,1,1,1\r\n";
const QByteArray kOldRecords = "v,2020/2021,3,Old Line,2011.01.01.,11111111111,1,1,1,1,1,1,1,1,1,1\r\n";

// The results file could not be written: one input/output message, and nothing posted.
void ExpectNotStoredNorPosted(const ModalAnswerer& answers, const TestHttpServer& server)
{
    QCOMPARE(answers.messages.size(), 1);
    QVERIFY(answers.messages[0].startsWith(QStringLiteral("Be- és kiviteli hiba!")));
    QVERIFY(server.requests.isEmpty());
}

// The send button clicked with the right password: true when the program went on to post.
void SendWithPassword(TfrmKORVEX& w, ModalAnswerer& answers)
{
    AnswerSendDialog(answers, QStringLiteral("Kelvora"));
    QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);
}

#define REQUIRE_SMALL_FILE_SYSTEM(fs) SKIP_WITH_REASON((fs).reason())

// Saves the user tab or the server tab through the settings panel, as a teacher does.
void SaveTab(TfrmKORVEX& w, bool users)
{
    TypeCommand(w, QStringLiteral("morvind"), w.UserName);
    QVERIFY(!w.pSetPass->isHidden());
    w.pgSettings->setCurrentWidget(users ? w.tsUser : w.tsServerAndProxy);
    QTest::mouseClick(users ? w.btnSet : w.Button1, Qt::LeftButton);
}

// The child of killDuringSettingsSave: saves both tabs in turn, with two sets of values, until it
// is killed. Prints "saving" once the first save is done.
int SaveSettingsForever(const QString& folder)
{
    QDir::setCurrent(folder);
    TfrmKORVEX w;
    for (int round = 0;; ++round) {
        const QString name = round % 2 ? QStringLiteral("Kovácsné") : QStringLiteral("Szabó Éva");
        w.eUserName->setText(name);
        w.eExam->setText(name + QStringLiteral("!"));
        w.eServerURL->setText(round % 2 ? QStringLiteral("http://egy.hu/") : QStringLiteral("http://ketto.hu/"));
        w.eProxyPort->setText(QStringLiteral("8080"));
        if (!w.SaveSettings(round % 3 == 1 ? TfrmKORVEX::SettingsSection::ServerAndProxy : TfrmKORVEX::SettingsSection::Users))
            return 1;
        if (round == 1) {  // both sections are in the file
            std::printf("saving\n");
            std::fflush(stdout);
        }
    }
}

}  // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    // --- 1. One rule for records ---------------------------------------------------------------------

    // The pupil fields refuse what the server refuses: control characters, DEL, U+0080 to U+009F
    // and a double quote at the start; a quote inside stays.
    void pupilFieldsRefuseWhatTheServerRefuses()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        for (QLineEdit* field : {w.eName, w.eEducationID}) {
            field->setFocus();
            TypeText(w, QStringLiteral("\"kiss"));
            QCOMPARE(field->text(), QStringLiteral("kiss"));
            for (const QString& pasted : {QStringLiteral("\t"), QStringLiteral("\x7f"), QStringLiteral("\u0080"),
                                          QStringLiteral("\u0085"), QStringLiteral("\u009F"), QStringLiteral("a\u2028")}) {
                field->insert(pasted);
                QCOMPARE(field->text(), QStringLiteral("kiss"));
            }
            field->insert(QStringLiteral(" \"anna\""));
            QCOMPARE(field->text(), QStringLiteral("kiss \"anna\""));
            field->setCursorPosition(0);
            field->insert(QStringLiteral("\""));
            QCOMPARE(field->text(), QStringLiteral("kiss \"anna\""));
        }
        // The school year: what a field may not hold is left out, and it is 32 characters at most.
        ModalAnswerer answers;
        answers.thenInput(QStringLiteral("\"2021/\t2022") + QString(40, QLatin1Char('x')));
        w.lCurrentYearClick();
        QCOMPARE(w.lCurrentYear->text(), QStringLiteral("2021/2022") + QString(23, QLatin1Char('x')));
    }

    // A refusal (4xx) is followed by the server's reason; any other failure is not. Also for a
    // stored line sent again from the upload list, which the fields of today would refuse.
    void serverRefusalIsTold()
    {
        TempFolder folder;
        const QString stored = QStringLiteral("e,2021/2022,4,\"Kiss Anna,2012.05.03.,12345678901,1,1,1,1,1,1,1,1,1,1");
        WriteFile(folder.file(QStringLiteral("korvex.dod")), stored.toLatin1() + "\r\n");
        TestHttpServer server;
        server.status = 400;
        server.body = "field 3 starts with a double quote\nmore text\n";
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        TypeCommand(w, QStringLiteral("kolbenatrix"));
        ModalAnswerer answers;
        DoubleClickRow(w, 0);
        QCOMPARE(answers.messages, QStringList{kSendFailed + QStringLiteral(
                                                   "\nA központi szerver visszautasította az adatokat: field 3 starts with a double quote")});
        server.body.clear();
        server.status = 404;
        DoubleClickRow(w, 0);
        QCOMPARE(answers.messages.last(), kSendFailed + QStringLiteral("\nA központi szerver visszautasította az adatokat: HTTP 404"));
        server.status = 500;
        server.body = "the database cannot be written";
        DoubleClickRow(w, 0);
        QCOMPARE(answers.messages.last(), kSendFailed);
        QCOMPARE(server.requests.size(), 3);
    }

    // --- 2. Saving one tab keeps the other section -----------------------------------------------

    void saveKeepsTheOtherSection_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("faultAtStart");
        const QByteArray server = "[KORVEX Server And Proxy]\r\nURL=http://iskola.hu/\r\nProxy=\r\nProxyPort=0\r\n"
                                  "ProxyUser=NOPASS\r\nProxyPW=NOPASS\r\n";
        QTest::newRow("no 6= line") << "\r\n[KORVEX PWs]\r\n0=NOPASS\r\n1=NOPASS\r\n2=NOPASS\r\n3=NOPASS\r\n4=NOPASS\r\n5=NOPASS\r\n" + server << true;
        QTest::newRow("three lines only") << "[KORVEX PWs]\r\n0=NOPASS\r\n1=NOPASS\r\n2=NOPASS\r\n" + server << true;
        QByteArray levels = "[Levels]\r\n";
        for (int row = 1; row <= 8; ++row)
            levels += "Szint " + QByteArray::number(row) + "=1,2,3,4,5\r\n";
        QTest::newRow("a bare header last") << server + levels + "[Levels]" << false;
    }
    void saveKeepsTheOtherSection()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, faultAtStart);
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.ini")), file);
        {
            ModalAnswerer answers;
            TfrmKORVEX w;
            QCOMPARE(answers.messages.size(), faultAtStart ? 1 : 0);
            ShowWindow(w);
            SaveTab(w, true);
            QCOMPARE(answers.messages.size(), faultAtStart ? 1 : 0);  // the save reloads without a fault
            QVERIFY(w.pSetPass->isHidden());
            QCOMPARE(w.ServerURL, QStringLiteral("http://iskola.hu/"));
        }
        // Every later start reads the file without a fault, and posts go to the school's server.
        for (int start = 0; start < 2; ++start) {
            ModalAnswerer answers;
            TfrmKORVEX w;
            QCOMPARE(answers.messages, QStringList());
            QCOMPARE(w.ServerURL, QStringLiteral("http://iskola.hu/"));
            ShowWindow(w);
            SaveTab(w, start == 0);
            QCOMPARE(answers.messages, QStringList());
        }
        QVERIFY(ReadFile(folder.file(QStringLiteral("korvex.ini"))).contains("[KORVEX Server And Proxy]\r\nURL=http://iskola.hu/\r\n"));
    }

    // --- 3. Nothing half-written: full disk, size limit, read-only folder ------------------------

    // 30 bytes free: the message, nothing posted, the results file ends where it ended.
    void fullDisk()
    {
        SmallFileSystem fs(QStringLiteral("size=64k"));
        REQUIRE_SMALL_FILE_SYSTEM(fs);
        const QString results = fs.file(QStringLiteral("korvex.dod"));
        // Two pages of 4 kB, 30 bytes free in the last.
        QByteArray old = kOldRecords.repeated(8160 / kOldRecords.size());
        old += QByteArray(8160 - old.size(), 'x') + "\r\n";
        WriteFile(results, old);
        QFile filler(fs.file(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        filler.close();

        FinishedExam exam;
        TestHttpServer& server = exam.server;
        TfrmKORVEX& w = exam.w;
        ModalAnswerer answers;
        SendWithPassword(w, answers);
        ExpectNotStoredNorPosted(answers, server);
        QVERIFY(!w.btnSendDatas->isHidden());
        QCOMPARE(ReadFile(results), old);
    }

    // The file size limit: an error and a message, not a kill; the file keeps its bytes. The same
    // for the settings: the old file stays whole.
    void fileSizeLimit()
    {
        SKIP_WITH_REASON(FileSizeLimit::unavailable());
        TempFolder folder;
        const QString results = folder.file(QStringLiteral("korvex.dod"));
        WriteFile(results, kOldRecords);
        const QByteArray settings = "\r\n[KORVEX PWs]\r\n0=NOPASS\r\n1=NOPASS\r\n2=NOPASS\r\n3=NOPASS\r\n4=NOPASS\r\n5=NOPASS\r\n6=NOPASS\r\n\r\n";
        WriteFile(folder.file(QStringLiteral("korvex.ini")), settings);
        FinishedExam exam;
        TestHttpServer& server = exam.server;
        TfrmKORVEX& w = exam.w;
        ModalAnswerer answers;
        {
            const FileSizeLimit limit(kOldRecords.size() + 30);
            SendWithPassword(w, answers);
        }
        ExpectNotStoredNorPosted(answers, server);
        QCOMPARE(ReadFile(results), kOldRecords);

        w.eServerURL->setText(QStringLiteral("http://") + QString(200, QLatin1Char('u')) + QStringLiteral("/"));
        {
            const FileSizeLimit limit(settings.size() + 30);
            QVERIFY(!w.SaveSettings(TfrmKORVEX::SettingsSection::ServerAndProxy));
        }
        QCOMPARE(answers.messages.size(), 2);
        QVERIFY(answers.messages[1].contains(QStringLiteral("a régi beállítások fájlja változatlan")));
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.ini"))), settings);

        // A download beyond the limit fails, and the earlier copy comes back whole.
        WriteFile(folder.file(QStringLiteral("korvex.dob")), kOldDatabase);
        server.body = kOldDatabase.repeated(10);
        {
            const FileSizeLimit limit(kOldDatabase.size() + 30);
            w.DownloadDatabase();
        }
        QCOMPARE(answers.messages.size(), 3);
        QVERIFY(answers.messages[2].startsWith(QStringLiteral("Az adatokat nem tudtuk letölteni.")));
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dob"))), kOldDatabase);
        QVERIFY(!QFile::exists(folder.file(QStringLiteral("korvex_backup.dob"))));

        // Without the limit the same record is stored and posted.
        SendWithPassword(w, answers);
        QCOMPARE(ReadFile(results), kOldRecords + kRecord.toLatin1() + "\r\n");
        QCOMPARE(server.requests.size(), 2);  // the download, then the post
        QCOMPARE(server.requests[1].method, QByteArray("POST"));
    }

    // A read-only folder: a read-only tmpfs as root (root writes into any folder), a folder and
    // file without write permission otherwise. A Windows folder cannot be made read-only: there the
    // results file and the settings file carry the read-only flag, and the settings file stays.
    void readOnlyFolder()
    {
        SmallFileSystem fs(QStringLiteral("size=1m"));
        std::optional<TempFolder> plain;
        if (!fs.mounted())
            plain.emplace();
        auto file = [&](const char* name) { return fs.mounted() ? fs.file(QLatin1String(name)) : plain->file(QLatin1String(name)); };
        const bool lockedFolder = fs.mounted() || NoPermissionBits().isEmpty();
        const QByteArray oldSettings = "\r\n[KORVEX PWs]\r\n0=NOPASS\r\n1=NOPASS\r\n2=NOPASS\r\n3=NOPASS\r\n4=NOPASS\r\n5=NOPASS\r\n6=NOPASS\r\n\r\n";
        WriteFile(file("korvex.dod"), kOldRecords);
        if (!lockedFolder)
            WriteFile(file("korvex.ini"), oldSettings);
        if (fs.mounted())
            QVERIFY(fs.remountReadOnly());
        else if (lockedFolder)
            QVERIFY(SetPermissions(file("korvex.dod"), 0444) && SetPermissions(plain->path(), 0555));
        else
            QVERIFY(SetPermissions(file("korvex.dod"), 0444) && SetPermissions(file("korvex.ini"), 0444));
        if (!lockedFolder && QFile(file("korvex.dod")).open(QIODevice::Append)) {
            SetPermissions(file("korvex.ini"), 0644);
            SetPermissions(file("korvex.dod"), 0644);
            SKIP_WITH_REASON(QStringLiteral("a read-only file can still be written here (Wine run as root)"));
        }
        FinishedExam exam;
        TestHttpServer& server = exam.server;
        TfrmKORVEX& w = exam.w;
        ModalAnswerer answers;
        SendWithPassword(w, answers);
        ExpectNotStoredNorPosted(answers, server);
        QCOMPARE(ReadFile(file("korvex.dod")), kOldRecords);
        QVERIFY(!w.SaveSettings(TfrmKORVEX::SettingsSection::Users));
        QCOMPARE(answers.messages.size(), 2);
        if (lockedFolder) {
            QVERIFY(!QFile::exists(file("korvex.ini")));
        } else {
            QCOMPARE(ReadFile(file("korvex.ini")), oldSettings);
            SetPermissions(file("korvex.ini"), 0644);
            SetPermissions(file("korvex.dod"), 0644);
        }
        if (plain)
            SetPermissions(plain->path(), 0755);
    }

    // A folder with accented letters and spaces in its path, as a Windows user's folder has
    // (C:\Users\Kovács Éva\AppData\Local\KORVEX): the settings, the database copy and the results
    // file all work there.
    void accentedFolder()
    {
        TempFolder outer;
        const QString path = outer.file(QStringLiteral("Kovács Éva/AppData/Local/KORVEX Ő"));
        QVERIFY(QDir().mkpath(path) && QDir::setCurrent(path));
        FinishedExam exam;
        exam.server.body = kOldDatabase;
        ModalAnswerer answers;
        QVERIFY(exam.w.SaveSettings(TfrmKORVEX::SettingsSection::ServerAndProxy));
        QVERIFY(QFileInfo(path + QStringLiteral("/korvex.ini")).size() > 0);
        exam.w.DownloadDatabase();
        QCOMPARE(ReadFile(path + QStringLiteral("/korvex.dob")), kOldDatabase);
        SendWithPassword(exam.w, answers);
        QCOMPARE(ReadFile(path + QStringLiteral("/korvex.dod")), kRecord.toLatin1() + "\r\n");
        QCOMPARE(exam.server.requests.size(), 2);
        QCOMPARE(answers.messages.size(), 1);  // the post's success
    }

    // The settings file held open by another program (a teacher reading it in an editor): on
    // Debian the new file takes its place and the reader keeps the old one; on Windows the file
    // cannot be replaced while it is open, and the save says so and leaves it whole.
    void heldOpenSettingsFile()
    {
        TempFolder folder;
        const QByteArray old = "\r\n[KORVEX PWs]\r\n0=NOPASS\r\n1=NOPASS\r\n2=NOPASS\r\n3=NOPASS\r\n4=NOPASS\r\n5=NOPASS\r\n6=NOPASS\r\n\r\n";
        WriteFile(folder.file(QStringLiteral("korvex.ini")), old);
        TfrmKORVEX w;
        ShowWindow(w);
        w.eServerURL->setText(QStringLiteral("http://iskola.hu/"));
        ModalAnswerer answers;
        bool saved = false;
        {
            const HeldOpen reader(folder.file(QStringLiteral("korvex.ini")));
            QVERIFY(reader.isOpen());
            saved = w.SaveSettings(TfrmKORVEX::SettingsSection::ServerAndProxy);
        }
        const QByteArray after = ReadFile(folder.file(QStringLiteral("korvex.ini")));
        if (HeldFilesCanBeReplaced()) {
            QVERIFY(saved);
            QVERIFY(after.contains("http://iskola.hu/"));
            QCOMPARE(answers.messages.size(), 0);
        } else {
            QVERIFY(!saved);
            QCOMPARE(after, old);
            QCOMPARE(answers.messages.size(), 1);
            QVERIFY2(answers.messages[0].contains(QStringLiteral("a régi beállítások fájlja változatlan")), qPrintable(answers.messages[0]));
            // Once the other program lets it go, the save goes through.
            QVERIFY(w.SaveSettings(TfrmKORVEX::SettingsSection::ServerAndProxy));
            QVERIFY(ReadFile(folder.file(QStringLiteral("korvex.ini"))).contains("http://iskola.hu/"));
        }
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("korvex.ini")});
    }

    // kill -9 at any moment of a save, a hundred times: the settings file always reads whole, with
    // one of the sets of values that were saved.
    void killDuringSettingsSave()
    {
        TempFolder folder;
        QRandomGenerator random(20261216);
        for (int kill = 0; kill < 100; ++kill) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-settings-forever"), folder.path()},
                        QIODevice::ReadOnly);
            QVERIFY(child.waitForStarted());
            QVERIFY2(child.waitForReadyRead(20000), qPrintable(child.readAllStandardError()));
            QThread::usleep(random.bounded(20000));
            child.kill();
            QVERIFY(child.waitForFinished());
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            const QByteArray bytes = ReadFile(folder.file(QStringLiteral("korvex.ini")));
            Settings values;
            const std::optional<SettingsFault> fault = ReadSettings(bytes, values);
            QVERIFY2(!fault, qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(fault ? fault->text : QString())));
            QVERIFY2(values.keys[0] == QStringLiteral("Kovácsné") || values.keys[0] == QStringLiteral("Szabó Éva"),
                     qPrintable(values.keys[0]));
            QCOMPARE(values.keys[2], values.keys[0] + QStringLiteral("!"));
            QVERIFY(values.ServerURL == QStringLiteral("http://egy.hu/") || values.ServerURL == QStringLiteral("http://ketto.hu/"));
        }
    }

    // --- 4. and 5. Odd settings files are reported ---------------------------------------------------

    void oddSettingsFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("says");  // empty: read without a message
        QTest::addColumn<QString>("url");
        const QString server = QStringLiteral("[KORVEX Server And Proxy]\r\nURL=http://mérés.hu/\r\nProxy=\r\nProxyPort=0\r\n"
                                              "ProxyUser=NOPASS\r\nProxyPW=NOPASS\r\n");
        const QString defaultUrl = kDefaultServerURL;
        QTest::newRow("UTF-8 with its mark") << kUtf8Mark + server.toUtf8() << QString() << QStringLiteral("http://mérés.hu/");
        QTest::newRow("CR-only line ends") << *EncodeText(QString(server).replace(QStringLiteral("\r\n"), QStringLiteral("\r")))
                                           << QString() << QStringLiteral("http://mérés.hu/");
        QByteArray utf16 = "\xFF\xFE";
        for (const QChar c : server)
            utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);
        QTest::newRow("UTF-16") << utf16 << QStringLiteral("nincs egyetlen beállítási szakasz sem") << defaultUrl;
        QByteArray garbage;
        QRandomGenerator random(7);
        for (int i = 0; i < 5000; ++i)
            garbage.append(char(random.bounded(256)));
        QTest::newRow("binary garbage") << garbage << QStringLiteral("nincs egyetlen beállítási szakasz sem") << defaultUrl;
        QTest::newRow("port 70000") << *EncodeText(QString(server).replace(QStringLiteral("ProxyPort=0"), QStringLiteral("ProxyPort=70000")))
                                    << QStringLiteral("Sor: 4\nA proxy port (\"70000\") nincs 0 és 65535 között.")
                                    << QStringLiteral("http://mérés.hu/");
        QTest::newRow("port -1") << *EncodeText(QString(server).replace(QStringLiteral("ProxyPort=0"), QStringLiteral("ProxyPort=-1")))
                                 << QStringLiteral("Sor: 4\nA proxy port (\"-1\") nincs 0 és 65535 között.")
                                 << QStringLiteral("http://mérés.hu/");
    }
    void oddSettingsFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, says);
        QFETCH(QString, url);
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.ini")), file);
        ModalAnswerer answers;
        TfrmKORVEX w;
        QCOMPARE(answers.messages.size(), says.isEmpty() ? 0 : 1);
        if (!says.isEmpty()) {
            QVERIFY2(answers.messages[0].contains(says), qPrintable(answers.messages[0]));
            QVERIFY(answers.messages[0].contains(QDir::toNativeSeparators(folder.file(QStringLiteral("korvex.ini")))));
        }
        QCOMPARE(w.ServerURL, url);
        QCOMPARE(w.eServerURL->text(), url);
        QCOMPARE(w.ProxyPort, 0);
        QCOMPARE(w.httpKORVEX->Proxy().type(), QNetworkProxy::NoProxy);
    }

    // --- 6. The download: silence fails it, not its length; progress; cancel ------------------------

    void slowDownloadArrives()
    {
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.dob")), kOldDatabase);
        TestHttpServer server;
        server.mode = TestHttpServer::Mode::Slow;
        server.body = kOldDatabase.repeated(30);  // 2 kB in 3 s, longer than any post may take
        server.piece = 70;
        server.delay = 100;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        w.httpKORVEX->SetTimeLimits({1000, 1000});
        ShowWindow(w);
        QStringList seen;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] {
            if (auto* box = w.findChild<QProgressDialog*>(QStringLiteral("downloadProgress")); box && box->isVisible())
                seen << box->labelText();
        });
        probe.start(50);
        ModalAnswerer answers;
        w.DownloadDatabase();
        QCOMPARE(answers.messages, QStringList());
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dob"))), server.body);
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex_backup.dob"))), kOldDatabase);
        QVERIFY(!seen.isEmpty());
        const QString total = QStringLiteral(" kB / %1 kB").arg((server.body.size() + 1023) / 1024);
        QVERIFY2(seen.last().startsWith(QStringLiteral("Letöltés folyamatban: ")) && seen.last().endsWith(total),
                 qPrintable(seen.last()));
        QVERIFY(!w.findChild<QProgressDialog*>(QStringLiteral("downloadProgress")));
    }

    // Cancel in the progress box: the earlier copy comes back as after a failure, no message, no
    // partial file; the window took no other input meanwhile.
    void cancelledDownload()
    {
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.dob")), kOldDatabase);
        TestHttpServer server;
        server.mode = TestHttpServer::Mode::Slow;
        server.body = QByteArray(1 << 20, 'x');
        server.piece = 100;
        server.delay = 100;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        bool cancelled = false;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] {
            auto* box = w.findChild<QProgressDialog*>(QStringLiteral("downloadProgress"));
            if (cancelled || !box || !box->isVisible())
                return;
            cancelled = true;
            QTest::mouseClick(w.btnAddition, Qt::LeftButton);  // refused while the download runs
            QTest::mouseClick(box->findChild<QPushButton*>(), Qt::LeftButton);
        });
        probe.start(100);
        ModalAnswerer answers;
        QElapsedTimer clock;
        clock.start();
        w.DownloadDatabase();
        QVERIFY(cancelled);
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(answers.messages, QStringList());
        QVERIFY(w.pExercise->isHidden());
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dob"))), kOldDatabase);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("korvex.dob")});
    }

    // --- 7. A line longer than any record -----------------------------------------------------------

    void longLineIsNotSent()
    {
        TempFolder folder;
        const QByteArray longLine = "e," + QByteArray(30 << 20, '7');
        WriteFile(folder.file(QStringLiteral("korvex.dod")), kOldRecords + longLine + "\r\n" + kRecord.toLatin1() + "\r\n");
        TestHttpServer server;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        TypeCommand(w, QStringLiteral("kolbenatrix"));
        QCOMPARE(w.sgTransmitterRows->rowCount(), 3);
        QCOMPARE(w.sgTransmitterRows->RowText(1).size(), kMaxRecordBytes);
        const QString shown = w.sgTransmitterRows->index(1, 0).data().toString();
        QVERIFY(shown.endsWith(QStringLiteral("…")) && shown.size() <= TRecordRowsModel::kShownCharacters + 1);
        ModalAnswerer answers;
        DoubleClickRow(w, 1);
        QCOMPARE(answers.messages.size(), 1);
        QVERIFY(answers.messages[0].startsWith(QStringLiteral("Ezt a sort nem küldjük el.")));
        QVERIFY(answers.messages[0].contains(QStringLiteral("legfeljebb 1024 bájt")));
        QVERIFY(server.requests.isEmpty());
        DoubleClickRow(w, 2);
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].body, "korvex=" + FormUrlEncode(kRecord));
    }

    // --- 8. New files are the owner's only ------------------------------------------------------------

    void newFilesAreTheOwnersOnly()
    {
        SKIP_WITH_REASON(NoPermissionBits());
        TempFolder folder;
        const FileMask mask(022);
        TestHttpServer server;
        server.body = kOldDatabase;
        {
            TfrmKORVEX w;
            w.ServerURL = server.url();
            ShowWindow(w);
            QVERIFY(w.SaveSettings(TfrmKORVEX::SettingsSection::Users));
            w.ResultRecord = kRecord;
            QVERIFY(w.AppendResultRecord());
            w.DownloadDatabase();
        }
        for (const char* name : {"korvex.ini", "korvex.dod", "korvex.dob"})
            QVERIFY2(Permissions(folder.file(QLatin1String(name))) == 0600, name);

        // An existing file keeps its permissions.
        for (const char* name : {"korvex.ini", "korvex.dod", "korvex.dob"})
            QVERIFY(SetPermissions(folder.file(QLatin1String(name)), 0640));
        {
            TfrmKORVEX w;
            w.ServerURL = server.url();
            QVERIFY(w.SaveSettings(TfrmKORVEX::SettingsSection::ServerAndProxy));
            w.ResultRecord = kRecord;
            QVERIFY(w.AppendResultRecord());
        }
        QCOMPARE(Permissions(folder.file(QStringLiteral("korvex.ini"))).value_or(-1), 0640);
        QCOMPARE(Permissions(folder.file(QStringLiteral("korvex.dod"))).value_or(-1), 0640);
    }

    // Where files have access lists, every file with pupils' data or secrets lets in only the user
    // (with SYSTEM and the administrators), in a folder open to everyone too, whether the program
    // makes it or replaces an older one that an earlier version left open.
    void filesAreTheUsersOnlyInAnyFolder()
    {
        SKIP_WITH_REASON(NoAccessLists());
        TempFolder folder;
        QVERIFY(OpenFolderToEveryone(folder.path()));
        TestHttpServer server;
        server.body = kOldDatabase + QByteArray(kOldDatabase).replace("Old Copy", "Other Copy");
        const QString school = folder.file(QStringLiteral("iskola"));
        const QString copy = folder.file(QStringLiteral("masolat"));
        QVERIFY(QDir().mkpath(school) && QDir().mkpath(copy));
        const QString names[] = {"korvex.ini", "korvex.dod", "korvex.dob", "korvex_backup.dob", "Export.csv"};
        const auto written = [&] {
            ModalAnswerer answers;
            TfrmKORVEX w;
            w.ServerURL = server.url();
            ShowWindow(w);
            QVERIFY(w.SaveSettings(TfrmKORVEX::SettingsSection::Users));
            w.ResultRecord = kRecord;
            QVERIFY(w.AppendResultRecord());
            w.DownloadDatabase();
            w.DownloadDatabase();
            StatisticsTable table;
            QStringList terms;
            LoadStatisticsTable(folder.file(QStringLiteral("korvex.dob")), DefaultLevels, table, terms);
            QVERIFY(ExportCsv(folder.file(QStringLiteral("Export.csv")), table, {0, 1}));
            QVERIFY2(answers.messages.isEmpty(), qPrintable(answers.messages.join(QStringLiteral(" | "))));
            for (const QString& name : names)
                QVERIFY2(OthersInAccessList(folder.file(name)).isEmpty(),
                         qPrintable(name + QStringLiteral(": ") + OthersInAccessList(folder.file(name))));
        };
        // Every file made new, the settings file too.
        written();
        // Files an earlier version left open to others are replaced (or, the results, appended to);
        // the settings file is one as the settings panel writes it.
        const QByteArray settings = "\r\n[KORVEX PWs]\r\n0=NOPASS\r\n1=NOPASS\r\n2=NOPASS\r\n3=NOPASS\r\n4=NOPASS\r\n5=NOPASS\r\n6=NOPASS\r\n\r\n";
        for (const QString& name : names) {
            QVERIFY(QFile::remove(folder.file(name)));
            WriteFile(folder.file(name), name == QLatin1String("korvex.ini") ? settings : QByteArray("x"));
        }
        QVERIFY2(!OthersInAccessList(folder.file(QStringLiteral("korvex.ini"))).isEmpty(), "the folder gave a new file to the user only");
        written();

        // The school settings copied at the first start.
        WriteFile(school + QStringLiteral("/korvex.ini"), "\r\n[KORVEX PWs]\r\n0=NOPASS\r\n");
        QCOMPARE(CopySchoolSettings(school + QStringLiteral("/korvex.ini"), copy), SchoolSettings::Copied);
        QCOMPARE(OthersInAccessList(copy + QStringLiteral("/korvex.ini")), QString());
    }

    // A file held for a moment by another program (an antivirus scan of a file just written, a
    // backup tool, a spreadsheet with the export open) is waited for: the settings save, the export
    // and the download replace it once it is let go, with no message.
    void briefHoldIsWaitedFor_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("settings") << QStringLiteral("korvex.ini");
        QTest::newRow("export") << QStringLiteral("Export.csv");
        QTest::newRow("download") << QStringLiteral("korvex.dob");
    }

    void briefHoldIsWaitedFor()
    {
        QFETCH(QString, name);
        TempFolder folder;
        TestHttpServer server;
        const QByteArray otherRow = QByteArray(kOldDatabase).replace("Old Copy", "Other Copy");
        server.body = kOldDatabase + otherRow;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        ShowWindow(w);
        ModalAnswerer answers;
        w.DownloadDatabase();
        StatisticsTable table;
        QStringList terms;
        LoadStatisticsTable(folder.file(QStringLiteral("korvex.dob")), DefaultLevels, table, terms);
        std::vector<int> rows{0, 1};
        const QString path = folder.file(name);
        const auto write = [&] {
            if (name == QLatin1String("korvex.ini"))
                return w.SaveSettings(TfrmKORVEX::SettingsSection::ServerAndProxy);
            if (name == QLatin1String("korvex.dob")) {
                w.DownloadDatabase();
                return true;
            }
            return ExportCsv(path, table, rows);
        };
        w.eServerURL->setText(QStringLiteral("http://elso.hu/"));
        QVERIFY(write());
        const QByteArray before = ReadFile(path);

        // The next write, with other content, while another process holds the file for half a
        // second.
        w.eServerURL->setText(QStringLiteral("http://masodik.hu/"));
        server.body = otherRow + kOldDatabase;
        rows = {1, 0};
        bool written = false;
        {
            const HeldByAnotherProcess other(path, 500);
            QVERIFY(other.holds());
            written = write();
        }
        QVERIFY(written);
        QVERIFY(ReadFile(path) != before);
        QCOMPARE(answers.messages, QStringList());
    }
};

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--hold-file") == 0)
        return HoldFileForAWhile(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    if (argc == 3 && qstrcmp(argv[1], "--save-settings-forever") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        TKorvexApplication app(argc, argv);
        return SaveSettingsForever(QString::fromLocal8Bit(argv[2]));
    }
    TKorvexApplication app(argc, argv);
    TestFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_faults.moc"
