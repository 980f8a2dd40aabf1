// The program's folder: which folder the program's entry chooses, its creation and the copy of the
// school-wide settings file.

#include "common/platform.h"
#include "common/program_folder.h"
#include "tests/support/files.h"
#include "tests/support/system.h"

#include <QtTest>

using namespace korvex;

namespace {

#ifdef Q_OS_WIN
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// An absolute path of the table below on this system: on Windows on drive C:.
QString Abs(const char* path)
{
    // Abs("/usr/bin") gives C:/usr/bin on Windows, where a path without a drive is not absolute,
    // and /usr/bin elsewhere.
    return (kWindows ? QStringLiteral("C:") : QString()) + QLatin1String(path);
}

}  // namespace

// Takes the choice of the program's folder step by step. choice() hands ChooseProgramFolder()
// facts filled in by hand, and factsOfThisProgram() checks how CurrentProgramFolderFacts() gathers
// them from the running program. prepare() and unwritableFolder() check PrepareProgramFolder(),
// which returns an empty string or a message; the schoolSettings tests cover the copy of
// korvex.ini into the folder. The tests that touch the disk work in a TempFolder of their own.
class TestProgramFolder : public QObject {
    Q_OBJECT

private slots:
    void choice_data()
    {
        // The folder given with --folder; empty when it was not given.
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("expected");
        // The current directory is /home/anna/munka, the data folder /home/anna/.local/share.
        QTest::newRow("--folder absolute") << Abs("/srv/iskola") << Abs("/usr/bin") << false << true << Abs("/srv/iskola");
        QTest::newRow("--folder relative") << "adatok" << Abs("/usr/bin") << false << true << Abs("/home/anna/munka/adatok");
        // The doubled slash, the .. and the slash at the end are gone from the result.
        QTest::newRow("--folder cleaned") << Abs("/srv//iskola/../vizsga/") << Abs("/usr/bin") << false << true << Abs("/srv/vizsga");
        QTest::newRow("--folder before a portable program")
            << Abs("/srv/iskola") << Abs("/media/pendrive/korvex") << true << false << Abs("/srv/iskola");
        // Writable and not installed: both are needed for the program's own folder to be chosen.
        // The rows below fail one condition or both and fall back to the user's folder.
        QTest::newRow("portable program") << "" << Abs("/media/pendrive/korvex") << true << false
                                          << Abs("/media/pendrive/korvex");
        QTest::newRow("read-only program folder") << "" << Abs("/media/cd/korvex") << false << false
                                                  << Abs("/home/anna/.local/share/korvex");
        QTest::newRow("installed program") << "" << Abs("/usr/bin") << false << true << Abs("/home/anna/.local/share/korvex");
        // root may write /usr/bin, which is still no place for a pupil's results.
        QTest::newRow("installed program, writable") << "" << Abs("/usr/bin") << true << true
                                                     << Abs("/home/anna/.local/share/korvex");
    }
    void choice()
    {
        QFETCH(QString, commandLine);
        QFETCH(QString, programFolder);
        QFETCH(bool, writable);
        QFETCH(bool, installed);
        QFETCH(QString, expected);
        ProgramFolderFacts facts;
        facts.commandLineFolder = commandLine;
        facts.currentFolder = Abs("/home/anna/munka");
        facts.programFolder = programFolder;
        facts.programFolderWritable = writable;
        facts.programFolderInstalled = installed;
        // Ends in a slash, while the rows expect the folder without one: the choice cleans this
        // path too.
        facts.userFolder = Abs("/home/anna/.local/share/korvex/");
        QCOMPARE(ChooseProgramFolder(facts), expected);
    }

    void factsOfThisProgram()
    {
        // The user's folder comes from the system's variable: XDG_DATA_HOME on Debian,
        // LOCALAPPDATA on Windows.
        TempFolder folder;
        const char* variable = kWindows ? "LOCALAPPDATA" : "XDG_DATA_HOME";
        const QByteArray old = qgetenv(variable);
        qputenv(variable, QDir::toNativeSeparators(folder.file(QStringLiteral("data"))).toLocal8Bit());
        // The variable is changed around this call alone. The comparisons come after it is put
        // back, because a failing QCOMPARE leaves the function at once and would leave the changed
        // value for the later tests.
        const ProgramFolderFacts facts = CurrentProgramFolderFacts(QStringLiteral("x"));
        qputenv(variable, old);
        // The folder is handed on as given; joining it to the current directory is
        // ChooseProgramFolder()'s work.
        QCOMPARE(facts.commandLineFolder, QStringLiteral("x"));
        QCOMPARE(facts.currentFolder, QDir::currentPath());
        QCOMPARE(facts.programFolder, QCoreApplication::applicationDirPath());
        // The test program lies in the build folder, not in an installation.
        QVERIFY(!facts.programFolderInstalled);
        QCOMPARE(facts.userFolder, folder.file(kWindows ? QStringLiteral("data/KORVEX") : QStringLiteral("data/korvex")));
    }

    void prepare_data()
    {
        QTest::addColumn<QString>("folder");  // inside a temporary folder that holds the file "fajl"
        QTest::addColumn<QString>("message"); // empty when the folder can be used
        QTest::newRow("existing") << "." << "";
        QTest::newRow("missing, created with its parents") << "a/b/korvex" << "";
        QTest::newRow("a file in its place") << "fajl" << "A program mappája nem hozható létre: %1";
        // The parent cannot be made, since a file stands there; the message names the full path
        // asked for, not the part in the way.
        QTest::newRow("under a file") << "fajl/korvex" << "A program mappája nem hozható létre: %1";
    }
    void prepare()
    {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        TempFolder temp;
        WriteFile(temp.file(QStringLiteral("fajl")), "x");
        // Cleaned because the message is compared with this very text; for "." it is the temporary
        // folder itself, without /. at its end.
        const QString path = QDir::cleanPath(temp.file(folder));
        QCOMPARE(PrepareProgramFolder(path), message.isEmpty() ? QString() : message.arg(path));
        // Holds for the failing rows too: the file in the way must not have been replaced by a
        // folder.
        QCOMPARE(QFileInfo(path).isDir(), message.isEmpty());
        // The temporary folder already holds fajl, hence 1 for "."; a folder just made must be
        // empty, hidden files counted.
        if (message.isEmpty()) {
            // The check leaves nothing behind.
            QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                     folder == QStringLiteral(".") ? 1 : 0);
        }
    }

    void unwritableFolder()
    {
        // Permission bits do not stop root, so the refusal below could not be brought about.
        SKIP_WITH_REASON(RunsAsRoot() ? QStringLiteral("root may write any folder") : NoPermissionBits());
        TempFolder temp;
        const QString path = temp.file(QStringLiteral("csak_olvashato"));
        QVERIFY(QDir().mkdir(path));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QCOMPARE(PrepareProgramFolder(path), QStringLiteral("A program mappájába nem lehet írni: %1").arg(path));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void schoolSettings_data()
    {
        // Null and empty differ here: QByteArray() means no file, QByteArray("") a file of no
        // bytes.
        QTest::addColumn<QByteArray>("school");  // the school-wide file; null when there is none
        QTest::addColumn<QByteArray>("own");     // the folder's korvex.ini before; null when none
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("after");   // the folder's korvex.ini after; null when none
        QTest::newRow("no school file, no own file") << QByteArray() << QByteArray()
                                                     << int(SchoolSettings::Absent) << QByteArray();
        QTest::newRow("no school file, own file") << QByteArray() << QByteArray("own\r\n")
                                                  << int(SchoolSettings::Absent) << QByteArray("own\r\n");
        // The byte \xe1 before a line end is not valid UTF-8, so a copy that went through such a
        // decoding would not match.
        QTest::newRow("copied at the first start") << QByteArray("school\xe1\r\n") << QByteArray()
                                                   << int(SchoolSettings::Copied) << QByteArray("school\xe1\r\n");
        QTest::newRow("never over an own file") << QByteArray("school\r\n") << QByteArray("own\r\n")
                                                << int(SchoolSettings::Kept) << QByteArray("own\r\n");
        QTest::newRow("never over an empty own file") << QByteArray("school\r\n") << QByteArray("")
                                                      << int(SchoolSettings::Kept) << QByteArray("");
    }
    void schoolSettings()
    {
        QFETCH(QByteArray, school);
        QFETCH(QByteArray, own);
        QFETCH(int, result);
        QFETCH(QByteArray, after);
        TempFolder temp;
        // Made in the current directory, while the files below are named through temp.file(): the
        // test relies on both being the same folder.
        QVERIFY(QDir().mkdir(QStringLiteral("etc")));
        QVERIFY(QDir().mkdir(QStringLiteral("folder")));
        const QString schoolFile = temp.file(QStringLiteral("etc/korvex.ini"));
        const QString ownFile = temp.file(QStringLiteral("folder/korvex.ini"));
        if (!school.isNull())
            WriteFile(schoolFile, school);
        if (!own.isNull())
            WriteFile(ownFile, own);
        QCOMPARE(int(CopySchoolSettings(schoolFile, temp.file(QStringLiteral("folder")))), result);
        // Checked in both directions: without a school file, no empty korvex.ini may appear.
        QCOMPARE(QFileInfo::exists(ownFile), !after.isNull());
        if (!after.isNull())
            QCOMPARE(ReadFile(ownFile), after);
        // A second start keeps what the first one left (also a copy changed in the meantime).
        if (QFileInfo::exists(ownFile)) {
            WriteFile(ownFile, "changed\r\n");
            // The answer here is Kept or Absent, by whether the row has a school file, so the test
            // asks just that nothing was copied.
            QVERIFY(CopySchoolSettings(schoolFile, temp.file(QStringLiteral("folder"))) != SchoolSettings::Copied);
            QCOMPARE(ReadFile(ownFile), QByteArray("changed\r\n"));
            QVERIFY(QFileInfo(ownFile).isWritable());
        }
    }

    void schoolSettingsFileLocation()
    {
        QCOMPARE(SchoolSettingsFile(), kWindows ? QDir::fromNativeSeparators(qEnvironmentVariable("PROGRAMDATA")) + QStringLiteral("/KORVEX/korvex.ini")
                                                : QStringLiteral("/etc/korvex/korvex.ini"));
        // The variable replaces the whole /etc/korvex folder, not just /etc: korvex.ini follows
        // directly. It is removed afterwards so that the usual place applies again.
        qputenv("KORVEX_TEST_ETC", "/tmp/etc-korvex");
        QCOMPARE(SchoolSettingsFile(), QStringLiteral("/tmp/etc-korvex/korvex.ini"));
        qunsetenv("KORVEX_TEST_ETC");
    }

};

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "test_program_folder.moc"
