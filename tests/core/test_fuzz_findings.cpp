// The inputs the fuzz targets kept (tests/fuzz/corpus/NAME/, the seeds and whatever fuzzing found
// worth keeping, crashes and property failures included) replayed through the same properties
// with the ordinary build, so that a fault found once stays found without clang.

#include "tests/fuzz/properties.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace korvex::fuzz;

// Runs the stored fuzz inputs through the property functions, with no fuzzing engine involved.
// replay_data() walks the corpus folder and makes a row per input file, taking the subfolder's
// name as the property's name; replay() reads the file's bytes, finds the function by that name
// and passes when it returns an empty string. everyPropertyHasInputs() covers what replay() cannot
// notice: a property whose folder is missing or empty and so gives no rows.
class TestFuzzFindings : public QObject {
    Q_OBJECT

private slots:
    void replay_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("path");
        const QDir corpus(QStringLiteral(KORVEX_SOURCE_DIR "/tests/fuzz/corpus"));
        for (const QString& property : corpus.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QFileInfo& input : QDir(corpus.filePath(property)).entryInfoList(QDir::Files))
                QTest::newRow(qPrintable(property + QLatin1Char('/') + input.fileName())) << property << input.filePath();
        }
    }
    void replay()
    {
        QFETCH(QString, property);
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        using Check = QString (*)(QByteArrayView);
        // Keyed by the corpus subfolder's name, letter for letter. A new property needs its line
        // here and its name in everyPropertyHasInputs() too.
        const QHash<QString, Check> checks = {
            {QStringLiteral("SettingsSaveAndReadAgain"), SettingsSaveAndReadAgain},
            {QStringLiteral("SecretRoundTrip"), SecretRoundTrip},
            {QStringLiteral("SectionRewrite"), SectionRewrite},
            {QStringLiteral("RecordFromFields"), RecordFromFields},
            {QStringLiteral("FirstLineTest"), FirstLineTest},
            {QStringLiteral("UploadLineSplitting"), UploadLineSplitting},
            {QStringLiteral("StatisticsPieces"), StatisticsPieces},
        };
        // Must come before the call: a name that is not in the table would give a null function
        // pointer.
        QVERIFY2(checks.contains(property), qPrintable(property));
        const QString failure = checks[property](bytes);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Every property has inputs to replay.
    void everyPropertyHasInputs()
    {
        const QDir corpus(QStringLiteral(KORVEX_SOURCE_DIR "/tests/fuzz/corpus"));
        for (const char* property : {"SettingsSaveAndReadAgain", "SecretRoundTrip", "SectionRewrite", "RecordFromFields",
                                     "FirstLineTest", "UploadLineSplitting", "StatisticsPieces"})
            QVERIFY2(!QDir(corpus.filePath(QLatin1String(property))).entryList(QDir::Files).isEmpty(), property);
    }
};

QTEST_GUILESS_MAIN(TestFuzzFindings)
#include "test_fuzz_findings.moc"
