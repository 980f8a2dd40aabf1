// The program's folder: which folder the program's entry chooses, its creation and the copy of the
// school-wide settings file.

#include "common/program_folder.h"
#include "tests/support/files.h"

#include <QtTest>

#include <unistd.h>

using namespace korvex;

class TestProgramFolder : public QObject {
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("expected");
        // The current directory is /home/anna/munka, the data folder /home/anna/.local/share.
        QTest::newRow("--folder absolute") << "/srv/iskola" << "/usr/bin" << false << true << "/srv/iskola";
        QTest::newRow("--folder relative") << "adatok" << "/usr/bin" << false << true << "/home/anna/munka/adatok";
        QTest::newRow("--folder cleaned") << "/srv//iskola/../vizsga/" << "/usr/bin" << false << true << "/srv/vizsga";
        QTest::newRow("--folder before a portable program")
            << "/srv/iskola" << "/media/pendrive/korvex" << true << false << "/srv/iskola";
        QTest::newRow("portable program") << "" << "/media/pendrive/korvex" << true << false
                                          << "/media/pendrive/korvex";
        QTest::newRow("read-only program folder") << "" << "/media/cd/korvex" << false << false
                                                  << "/home/anna/.local/share/korvex";
        QTest::newRow("installed program") << "" << "/usr/bin" << false << true << "/home/anna/.local/share/korvex";
        // root may write /usr/bin, which is still no place for a pupil's results.
        QTest::newRow("installed program, writable") << "" << "/usr/bin" << true << true
                                                     << "/home/anna/.local/share/korvex";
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
        facts.currentFolder = QStringLiteral("/home/anna/munka");
        facts.programFolder = programFolder;
        facts.programFolderWritable = writable;
        facts.programFolderInstalled = installed;
        facts.dataHome = QStringLiteral("/home/anna/.local/share/");
        QCOMPARE(ChooseProgramFolder(facts), expected);
    }

    void factsOfThisProgram()
    {
        TempFolder folder;
        qputenv("XDG_DATA_HOME", folder.file(QStringLiteral("data")).toLocal8Bit());
        const ProgramFolderFacts facts = CurrentProgramFolderFacts(QStringLiteral("x"));
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(facts.commandLineFolder, QStringLiteral("x"));
        QCOMPARE(facts.currentFolder, QDir::currentPath());
        QCOMPARE(facts.programFolder, QCoreApplication::applicationDirPath());
        // The test program lies in the build folder, not in an installation.
        QVERIFY(!facts.programFolderInstalled);
        QCOMPARE(facts.dataHome, folder.file(QStringLiteral("data")));
    }

    void prepare_data()
    {
        QTest::addColumn<QString>("folder");  // inside a temporary folder that holds the file "fajl"
        QTest::addColumn<QString>("message"); // empty when the folder can be used
        QTest::newRow("existing") << "." << "";
        QTest::newRow("missing, created with its parents") << "a/b/korvex" << "";
        QTest::newRow("a file in its place") << "fajl" << "A program mappája nem hozható létre: %1";
        QTest::newRow("under a file") << "fajl/korvex" << "A program mappája nem hozható létre: %1";
    }
    void prepare()
    {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        TempFolder temp;
        WriteFile(temp.file(QStringLiteral("fajl")), "x");
        const QString path = QDir::cleanPath(temp.file(folder));
        QCOMPARE(PrepareProgramFolder(path), message.isEmpty() ? QString() : message.arg(path));
        QCOMPARE(QFileInfo(path).isDir(), message.isEmpty());
        if (message.isEmpty()) {
            // The check leaves nothing behind.
            QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                     folder == QStringLiteral(".") ? 1 : 0);
        }
    }

    void unwritableFolder()
    {
        if (::geteuid() == 0)
            QSKIP("root may write any folder");
        TempFolder temp;
        const QString path = temp.file(QStringLiteral("csak_olvashato"));
        QVERIFY(QDir().mkdir(path));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QCOMPARE(PrepareProgramFolder(path), QStringLiteral("A program mappájába nem lehet írni: %1").arg(path));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void schoolSettings_data()
    {
        QTest::addColumn<QByteArray>("school");  // the school-wide file; null when there is none
        QTest::addColumn<QByteArray>("own");     // the folder's korvex.ini before; null when none
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("after");   // the folder's korvex.ini after; null when none
        QTest::newRow("no school file, no own file") << QByteArray() << QByteArray()
                                                     << int(SchoolSettings::Absent) << QByteArray();
        QTest::newRow("no school file, own file") << QByteArray() << QByteArray("own\r\n")
                                                  << int(SchoolSettings::Absent) << QByteArray("own\r\n");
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
        QVERIFY(QDir().mkdir(QStringLiteral("etc")));
        QVERIFY(QDir().mkdir(QStringLiteral("folder")));
        const QString schoolFile = temp.file(QStringLiteral("etc/korvex.ini"));
        const QString ownFile = temp.file(QStringLiteral("folder/korvex.ini"));
        if (!school.isNull())
            WriteFile(schoolFile, school);
        if (!own.isNull())
            WriteFile(ownFile, own);
        QCOMPARE(int(CopySchoolSettings(schoolFile, temp.file(QStringLiteral("folder")))), result);
        QCOMPARE(QFileInfo::exists(ownFile), !after.isNull());
        if (!after.isNull())
            QCOMPARE(ReadFile(ownFile), after);
        // A second start keeps what the first one left (also a copy changed in the meantime).
        if (QFileInfo::exists(ownFile)) {
            WriteFile(ownFile, "changed\r\n");
            QVERIFY(CopySchoolSettings(schoolFile, temp.file(QStringLiteral("folder"))) != SchoolSettings::Copied);
            QCOMPARE(ReadFile(ownFile), QByteArray("changed\r\n"));
            QVERIFY(QFileInfo(ownFile).isWritable());
        }
    }

    void schoolSettingsFileLocation()
    {
        QCOMPARE(SchoolSettingsFile(), QStringLiteral("/etc/korvex/korvex.ini"));
        qputenv("KORVEX_TEST_ETC", "/tmp/etc-korvex");
        QCOMPARE(SchoolSettingsFile(), QStringLiteral("/tmp/etc-korvex/korvex.ini"));
        qunsetenv("KORVEX_TEST_ETC");
    }

};

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "test_program_folder.moc"
