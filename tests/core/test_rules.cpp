// The drill's rules without a window: random practice exercises, the class from the birth date,
// the exam entry rule and the check of a shown answer.

#include "drill/rules.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace korvex;

// Checks the rule functions mostly at the edges of their ranges, through tables: Qt Test calls the
// slot ending in _data first, then the slot of the same name once for each row. The random source
// and the current time are handed in by the tests, so the results depend on neither chance nor the
// clock. The one test without a table feeds generated exercises back into RightAnswer. Missing
// results are turned into plain numbers so that they fit an int column. The tests share no state.
class TestRules : public QObject {
    Q_OBJECT

private slots:
    void randomExerciseBounds_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("draw");  // what every random(n) gives: 0 for the lowest, -1 for n - 1
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::newRow("addition lowest") << int(opAddition) << 0 << 1 << 1;
        QTest::newRow("addition highest") << int(opAddition) << -1 << 9 << 9;
        QTest::newRow("subtraction lowest") << int(opSubtraction) << 0 << 2 << 1;
        QTest::newRow("subtraction highest") << int(opSubtraction) << -1 << 19 << 18;
        // In a completion b is the sum, not an addend: 1 + 1 = 2 at the lowest and 9 + 9 = 18 at
        // the highest, so the answer is b - a.
        QTest::newRow("completion lowest") << int(opComplete) << 0 << 1 << 2;
        QTest::newRow("completion highest") << int(opComplete) << -1 << 9 << 18;
        QTest::newRow("multiplication highest") << int(opMultiplication) << -1 << 9 << 9;
        QTest::newRow("division lowest") << int(opDivision) << 0 << 1 << 1;
        QTest::newRow("division highest") << int(opDivision) << -1 << 81 << 9;
    }
    void randomExerciseBounds()
    {
        QFETCH(int, operation);
        QFETCH(int, draw);
        QFETCH(int, a);
        QFETCH(int, b);
        QList<int> asked;
        const OperandPair pair = RandomExercise(operation, [&](int n) {
            asked << n;
            return draw < 0 ? n - 1 : draw;
        });
        // The outer parentheses keep the preprocessor from splitting the braced pair at its comma
        // into two macro arguments.
        QCOMPARE(pair, (OperandPair{quint8(a), quint8(b)}));
        // An exercise takes exactly two draws; a third, such as a retry after an unsuitable pair,
        // fails here.
        QCOMPARE(asked.size(), 2);
    }

    void randomExercisesHaveRightAnswers()
    {
        // Many real draws: every exercise lies in its operation's range and has a whole answer
        // from 1 to 18 (1 to 81 for multiplication).
        QRandomGenerator generator(20261216);
        const RandomSource random = [&](int n) { return int(generator.bounded(n)); };
        // Stepping by one needs the operations to have consecutive numbers, with opAddition the
        // lowest and opDivision the highest.
        for (int operation = opAddition; operation <= opDivision; ++operation) {
            for (int i = 0; i < 5000; ++i) {
                const OperandPair pair = RandomExercise(operation, random);
                const std::optional<int> answer = RightAnswer(operation, pair.a, pair.b);
                // QVERIFY leaves the test on failure, so the next check never dereferences an
                // empty optional.
                QVERIFY(answer);
                QVERIFY2(*answer >= 1 && *answer <= (operation == opMultiplication ? 81 : 18),
                         qPrintable(QStringLiteral("%1: %2, %3").arg(operation).arg(pair.a).arg(pair.b)));
                // Integer division would hide a remainder, so the answer's range alone does not
                // prove that the division comes out even.
                if (operation == opDivision)
                    QCOMPARE(pair.a % pair.b, 0);
            }
        }
    }

    void classFromBirthDate_data()
    {
        QTest::addColumn<int>("days");  // age in whole days at noon
        QTest::addColumn<int>("classNo");  // 0: none
        // The limits fit classes 365 days wide: class 1 starts at 2714, class 2 at 2714 + 365 =
        // 3079, and class 8 covers 5269 to 5633.
        QTest::newRow("2,714 days: class 1") << 2714 << 1;
        QTest::newRow("2,713 days: none") << 2713 << 0;
        QTest::newRow("3,079 days: class 2") << 3079 << 2;
        QTest::newRow("5,633 days: class 8") << 5633 << 8;
        QTest::newRow("5,634 days: none") << 5634 << 0;
        QTest::newRow("in the future: without sign") << -3000 << 1;
        QTest::newRow("100 days: none") << 100 << 0;
    }
    void classFromBirthDate()
    {
        QFETCH(int, days);
        QFETCH(int, classNo);
        const QDateTime now(QDate(2026, 12, 16), QTime(12, 0));
        // A negative days value puts the birth date after now: -3000 gives a date 3000 days ahead,
        // which counts like an age of 3000 and falls in class 1.
        const std::optional<int> found = ClassFromBirthDate(now.date().addDays(-days), now);
        QCOMPARE(found.value_or(0), classNo);
    }

    void examEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("all at their least") << "Kis Ada" << "12345678901" << 6 * 365 << true;
        // This row and the next two each miss one limit by one and keep the other values at their
        // least, so a refusal points to that one condition.
        QTest::newRow("name of 6") << "Kis Ad" << "12345678901" << 6 * 365 << false;
        QTest::newRow("identifier of 10") << "Kis Ada" << "1234567890" << 6 * 365 << false;
        QTest::newRow("a day too young") << "Kis Ada" << "12345678901" << 6 * 365 - 1 << false;
        QTest::newRow("born in the future counts by distance") << "Kis Ada" << "12345678901" << -6 * 365 << true;
    }
    void examEntry()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(int, days);
        QFETCH(bool, allowed);
        // Midnight makes the distance exactly 2190 days in both directions; at noon, a birth date
        // 2190 days ahead would begin only 2189.5 days away.
        const QDateTime now(QDate(2026, 12, 16), QTime(0, 0));
        QCOMPARE(MayStartExam(name, id, now.date().addDays(-days), now), allowed);
    }

    void shownAnswer_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("result");  // -1 ignored, 0 wrong, 1 right
        QTest::newRow("addition right") << int(opAddition) << "3" << "4" << "7" << 1;
        QTest::newRow("addition wrong") << int(opAddition) << "3" << "4" << "8" << 0;
        QTest::newRow("subtraction") << int(opSubtraction) << "19" << "18" << "1" << 1;
        QTest::newRow("completion: A and the sum") << int(opComplete) << "3" << "10" << "7" << 1;
        QTest::newRow("multiplication") << int(opMultiplication) << "9" << "9" << "81" << 1;
        QTest::newRow("division") << int(opDivision) << "81" << "9" << "9" << 1;
        // Expects 0, not -1: the answer counts as given and wrong, unlike the empty and question
        // mark rows below.
        QTest::newRow("division by 0 is never right") << int(opDivision) << "5" << "0" << "0" << 0;
        QTest::newRow("empty answer is ignored") << int(opAddition) << "3" << "4" << "" << -1;
        QTest::newRow("question marks are ignored") << int(opAddition) << "3" << "4" << "??" << -1;
        // 263 - 256 = 7, which equals 3 + 4.
        QTest::newRow("answer counts by its low 8 bits") << int(opAddition) << "3" << "4" << "263" << 1;
    }
    void shownAnswer()
    {
        QFETCH(int, operation);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(QString, answer);
        QFETCH(int, result);
        const std::optional<bool> checked = CheckShownAnswer(operation, x, y, answer);
        QCOMPARE(checked ? int(*checked) : -1, result);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRules)
#include "test_rules.moc"
