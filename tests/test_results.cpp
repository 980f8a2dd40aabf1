// The result record, the local results file, the send-data dialog and the send flow of a whole
// exam against a test server on 127.0.0.1.

#include "transfer/http_client.h"
#include "results/record.h"
#include "shell/uSendDatas.h"
#include "common/clock.h"
#include "common/codepage.h"
#include "shell/uMain.h"
#include "tests/support/exam.h"
#include "tests/support/http_server.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QLineEdit>
#include <QPushButton>

using namespace korvex;

namespace {

// The clock of every test stands at this moment. wholeExamSent counts the pupil's birth date back
// from it, so the pupil's age, and with it the class, does not drift with the day on which the
// tests run.
const QDateTime kNow(QDate(2021, 10, 4), QTime(9, 15));

const QString kSendSucceeded = QStringLiteral("Az adatokat sikeresen továbbítottuk.");
const QString kSendFailed = QStringLiteral(
    "Az adatokat nem tudtuk elküldeni.\n\nLehetséges hibák:\n - Nincs internet kapcsolat?\n"
    " - Nem érhető el a központi szerver, karbantartás?\n\n"
    "(Az adatok a helyi gépen mentésre kerültek, de mielőbb szóljon a program készítőjének.)");
const QString kAccessDenied = QStringLiteral("Hozzáférés megtagadva!");

// The 16 fields in order: e or v for the beginning or the end of the year, the school year, the
// class, the name, the birth date, the education ID, then five pairs of reached and correct
// counts. The first pair is 40 and 35, the last 22 and 18.
const QString kExampleRecord = QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");

}  // namespace

// Qt Test runs each private slot as a test, once for every row of the slot of the same name ending
// in _data. The tests go from the bare record text, through the file and the dialog, to a whole
// exam. Those that open a window declare a TempFolder first, so the folder outlives the window
// that works with the files in it.
class TestResults : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test and every data row; cleanup runs after each of them, also after a
    // failed one, so a fixed clock cannot leak into the next.
    void init() { SetCurrentMoment(kNow); }
    void cleanup() { SetCurrentMoment(std::nullopt); }

    // --- The record -------------------------------------------------------------------------------

    void recordText_data()
    {
        QTest::addColumn<bool>("begin");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("record");
        QTest::newRow("the example") << true << "2021/2022" << "Aaa Bbb" << "12345678901" << kExampleRecord;
        // replace() changes the string in place, so it works on a copy of the constant; only the
        // leading letter differs from the example.
        QTest::newRow("end of year") << false << "2021/2022" << "Aaa Bbb" << "12345678901"
                                     << QString(kExampleRecord).replace(0, 1, QStringLiteral("v"));
        // Whatever reaches the fields, a record keeps its 16 fields.
        QTest::newRow("commas and line breaks left out")
            << true << "2021,/2022\r\n" << "Aaa, Bbb\n" << "123,456\r78901"
            << QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");
        // A semicolon would shift the cells of the CSV export, which writes the texts as they are.
        QTest::newRow("semicolons left out")
            << true << "2021/2022;" << "Aaa; Bbb;" << ";12345678901"
            << QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");
        // Empty texts leave empty fields but keep their commas, so the later fields stay at their
        // places.
        QTest::newRow("empty fields") << true << "" << "" << ""
                                      << QStringLiteral("e,,4,,2012.05.03.,,40,35,38,30,33,30,25,20,22,18");
    }
    void recordText()
    {
        QFETCH(bool, begin);
        QFETCH(QString, year);
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, record);
        ResultRecordData data;
        data.beginOfYear = begin;
        data.schoolYear = year;
        data.classes = {4};
        data.name = name;
        data.birthDate = QDate(2012, 5, 3);
        data.educationId = id;
        // Reached and correct counts alternate here, while the operations are numbered from 1:
        // operation 1 takes elements 0 and 1 (40, 35), operation 5 takes elements 8 and 9 (22,
        // 18).
        const int counts[] = {40, 35, 38, 30, 33, 30, 25, 20, 22, 18};
        for (int op = 1; op <= 5; ++op) {
            data.reached[op] = static_cast<quint8>(counts[2 * op - 2]);
            data.correct[op] = static_cast<quint8>(counts[2 * op - 1]);
        }
        const QString text = ResultRecordText(data);
        QCOMPARE(text, record);
        // Fifteen commas part sixteen fields. This holds for every row, whatever its texts
        // contained.
        QCOMPARE(text.count(QLatin1Char(',')), 15);
    }

    void recordFromWindow()
    {
        TempFolder folder;
        TfrmKORVEX w;
        FinishExamDirectly(w);
        w.BuildResultRecord();
        QCOMPARE(w.ResultRecord, kExampleRecord);
        // The second build must take everything anew from the controls. In the name only a plain
        // first letter is raised and the rest of a word keeps its case: mcDonald becomes McDonald,
        // while the accented é of éva stays small.
        w.rbEnd->setChecked(true);
        w.ClassButtons[1]->setChecked(true);
        w.eName->setText(QStringLiteral("kovács éva mcDonald"));
        w.BuildResultRecord();
        QCOMPARE(w.ResultRecord,
                 QStringLiteral("v,2021/2022,1,Kovács éva McDonald,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18"));
    }

    void breakAfterFifthComma_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("shown");
        // The carriage return goes in behind the fifth comma, so the education ID starts the
        // second line. With four commas nothing changes; when the fifth comma is the last
        // character, the break still follows it.
        QTest::newRow("record") << kExampleRecord
                                << QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,\r12345678901,40,35,38,30,33,30,25,20,22,18");
        QTest::newRow("four commas") << "a,b,c,d,e" << "a,b,c,d,e";
        QTest::newRow("five commas") << "a,b,c,d,e," << "a,b,c,d,e,\r";
        QTest::newRow("empty") << "" << "";
    }
    void breakAfterFifthComma()
    {
        QFETCH(QString, record);
        QFETCH(QString, shown);
        QCOMPARE(BreakAfterFifthComma(record), shown);
    }

    // The pupil fields refuse what would break a record, unless they hold a masked command word.
    void pupilFieldsRefuseCommas()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        w.eName->setFocus();
        // Typed keys are judged one by one: the comma and the semicolon are dropped, the space
        // between them stays.
        TypeText(w, QStringLiteral("kiss, ;anna"));
        QCOMPARE(w.eName->text(), QStringLiteral("kiss anna"));
        w.eEducationID->setFocus();
        TypeText(w, QStringLiteral("123,45ñ;6"));
        QCOMPARE(w.eEducationID->text(), QStringLiteral("123456"));
        // Pasted text with a comma or a line break is refused as a whole.
        w.eName->selectAll();
        // The whole name is selected, so an accepted insert would replace it. The small k and a
        // that remain show that the text was refused, not merely stripped of its line break.
        w.eName->insert(QStringLiteral("Kiss\nAnna"));
        QCOMPARE(w.eName->text(), QStringLiteral("kiss anna"));

        PressKey(w, Qt::Key_F12, Qt::ControlModifier);
        QVERIFY(w.FieldsMasked());
        // With the fields masked the comma gets through, and the edit holds just the new keys
        // without the earlier name.
        TypeText(w, QStringLiteral("a,b"));
        QCOMPARE(w.eName->text(), QStringLiteral("a,b"));

        ModalAnswerer answers;
        // The year comes from a modal input box, so its answer must be queued before the click
        // that opens it. Unlike the pasted name, this text is not refused: the comma and the line
        // end are taken out and the rest is used.
        answers.thenInput(QStringLiteral("2021,/2022\r\n"));
        w.lCurrentYearClick();
        QCOMPARE(w.lCurrentYear->text(), QStringLiteral("2021/2022"));
    }

    // --- The local results file ------------------------------------------------------------------

    void appendRecord()
    {
        TempFolder folder;
        TfrmKORVEX w;
        w.ResultRecord = QStringLiteral("e,2021/2022,4,Kovács Őz,2012.05.03.,12345678901,1,0,1,0,1,0,1,0,1,0");
        QVERIFY(w.AppendResultRecord());
        // The file holds one byte for each letter: á is E1 and Ő is D5. The literal is split after
        // \xe1 because a hex escape takes in every hex digit that follows, and the c of "cs" is
        // one.
        const QByteArray first = "e,2021/2022,4,Kov\xe1" "cs \xd5z,2012.05.03.,12345678901,1,0,1,0,1,0,1,0,1,0\r\n";
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dod"))), first);
        w.ResultRecord = kExampleRecord;
        QVERIFY(w.AppendResultRecord());
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dod"))), first + kExampleRecord.toLatin1() + "\r\n");
    }

    // A last line without its line end (a write cut short, a file edited by hand) keeps its bytes;
    // the new record starts on a line of its own.
    void appendAfterBrokenLastLine()
    {
        TempFolder folder;
        // The zero byte is added as an array of its own, since building a QByteArray from a
        // literal stops at the first zero. Together with FF it shows that the old bytes are not
        // decoded and written back.
        const QByteArray old = QByteArray("e,2020/2021,3,Old Line,2011.01.01.,1,2,3") + QByteArray(1, '\0') + "\xff";
        WriteFile(folder.file(QStringLiteral("korvex.dod")), old);
        TfrmKORVEX w;
        w.ResultRecord = kExampleRecord;
        QVERIFY(w.AppendResultRecord());
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dod"))), old + "\r\n" + kExampleRecord.toLatin1() + "\r\n");
    }

    // A results file that cannot be written: an input/output message, nothing posted, the send
    // button stays and the program goes on.
    void resultsFileNotWritable()
    {
        TempFolder folder;
        // A folder with the name of the results file makes opening it for writing fail, without
        // relying on file permissions.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("korvex.dod")));
        FinishedExam exam;
        TestHttpServer& server = exam.server;
        TfrmKORVEX& w = exam.w;
        ModalAnswerer answers;
        // The answer is queued first because the click below returns only after the modal dialog
        // has been closed.
        AnswerSendDialog(answers, QStringLiteral("Kelvora"));
        QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);
        QCOMPARE(answers.messages.size(), 1);
        QVERIFY(answers.messages[0].startsWith(QStringLiteral("Be- és kiviteli hiba!")));
        QVERIFY(answers.messages[0].contains(QStringLiteral("korvex.dod")));
        // The local file comes before the post: when the append fails, the flow ends there and the
        // server sees nothing.
        QVERIFY(server.requests.isEmpty());
        QVERIFY(w.isVisible());
        QVERIFY(!w.btnSendDatas->isHidden());
        QVERIFY(w.StaysOnTop());
    }

    // --- The send-data dialog ---------------------------------------------------------------------

    void sendDialog()
    {
        TempFolder folder;
        TfrmKORVEX w;
        TfrmSendDatas* d = w.frmSendDatas;
        QVERIFY(d);
        QCOMPARE(d->parent(), &w);
        QCOMPARE(d->objectName(), QStringLiteral("frmSendDatas"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Adatok beküldése"));
        QCOMPARE(d->size(), QSize(634, 171));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        QCOMPARE(d->minimumSize(), d->maximumSize());
        QVERIFY(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(d->lSendDatas->text(), QStringLiteral("Adatok"));
        QCOMPARE(d->lSendDatas->geometry(), QRect(24, 24, 585, 73));
        QCOMPARE(d->lPassword->text(), QStringLiteral("Jelszó:"));
        QCOMPARE(d->ePassword->geometry(), QRect(88, 125, 217, 26));
        QCOMPARE(d->ePassword->echoMode(), QLineEdit::Password);
        QCOMPARE(d->btnSend->text(), QStringLiteral("Küldés"));
        QCOMPARE(d->btnSend->geometry(), QRect(360, 122, 97, 32));
        QCOMPARE(d->btnCancel->text(), QStringLiteral("Mégsem"));
        QCOMPARE(d->btnCancel->geometry(), QRect(512, 122, 97, 32));
        // The controls must also be found by object name; a missing one is named in the failure
        // message.
        for (const char* name : {"lSendDatas", "lPassword", "ePassword", "btnSend", "btnCancel"})
            QVERIFY2(d->findChild<QWidget*>(QLatin1String(name)), name);
    }

    // Wrong, empty and cancelled passwords: nothing stored or sent, the button stays; the edit
    // keeps what was typed; Enter and btnSend are alike.
    void refusedPasswords()
    {
        TempFolder folder;
        FinishedExam exam;
        TestHttpServer& server = exam.server;
        TfrmKORVEX& w = exam.w;
        ModalAnswerer answers;

        QString shown;
        // Starts as true, so the check after the click also fails if the callback never ran.
        bool onTopWhileOpen = true;
        // Differs from the accepted password only in the case of its first letter, so the
        // comparison must heed case.
        AnswerSendDialog(answers, QStringLiteral("kelvora"));
        QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);
        QCOMPARE(w.SendPasswordEntry, QStringLiteral("kelvora"));
        QCOMPARE(answers.messages, QStringList{kAccessDenied});
        answers.then([&](QWidget* dialog) {
            auto* d = qobject_cast<TfrmSendDatas*>(dialog);
            QVERIFY(d);
            shown = d->lSendDatas->text() + QLatin1Char('|') + d->ePassword->text();
            onTopWhileOpen = w.StaysOnTop();
            d->btnSend->click();
        });
        // The second click rebuilds the record and shows the wrong password still in the edit.
        w.eName->setText(QStringLiteral("ccc ddd"));
        QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);
        // Before the bar stands the label, with the new name capitalised and the break after the
        // fifth comma; after it, the edit's leftover text.
        QCOMPARE(shown, QStringLiteral("e,2021/2022,4,Ccc Ddd,2012.05.03.,\r12345678901,40,35,38,30,33,30,25,20,22,18|kelvora"));
        QVERIFY(!onTopWhileOpen);
        QCOMPARE(answers.messages, (QStringList{kAccessDenied, kAccessDenied}));

        // Empty edit with Enter: the placeholder, refused.
        AnswerSendDialog(answers, QString(), true);
        QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);
        QCOMPARE(w.SendPasswordEntry, QStringLiteral("qolm"));
        QCOMPARE(answers.messages.size(), 3);

        // Closed by its frame (or Escape): the entry of the previous showing is compared again.
        answers.thenCancel();
        QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);
        // Closing the dialog leaves the entry untouched, so the placeholder from the empty edit is
        // compared and refused once more.
        QCOMPARE(w.SendPasswordEntry, QStringLiteral("qolm"));
        QCOMPARE(answers.messages.size(), 4);
        QCOMPARE(answers.messages.last(), kAccessDenied);

        // Cancel: no message at all.
        answers.then([](QWidget* dialog) { qobject_cast<TfrmSendDatas*>(dialog)->btnCancel->click(); });
        QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);
        // Cancel differs from closing by the frame: it empties the entry and ends the flow before
        // the comparison, so the count of messages stays at 4.
        QCOMPARE(w.SendPasswordEntry, QString());
        QCOMPARE(answers.messages.size(), 4);

        QVERIFY(server.requests.isEmpty());
        // No file exists, so a refused password stops the flow before the record is appended.
        QVERIFY(!QFile::exists(folder.file(QStringLiteral("korvex.dod"))));
        QVERIFY(w.isVisible() && !w.btnSendDatas->isHidden());
        QVERIFY(w.StaysOnTop());
    }

    // The placeholder is the accepted password when it is the send password itself.
    void placeholderAsPassword()
    {
        TempFolder folder;
        TestHttpServer server;
        TfrmKORVEX w;
        w.ServerURL = server.url();
        // An empty edit yields this same text as its entry, so here the comparison succeeds and
        // the record is sent.
        w.SendDataPassword = QStringLiteral("qolm");
        ShowWindow(w);
        FinishExamDirectly(w);
        ModalAnswerer answers;
        AnswerSendDialog(answers, QString());
        QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);
        QCOMPARE(answers.messages, QStringList{kSendSucceeded});
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(!w.isVisible());
    }

    // --- A whole exam ----------------------------------------------------------------------------

    // The exam of a class 4 pupil ends with the record in the local results file and on the
    // server; the server answering 500 or nobody listening gives the failure message, keeps the
    // record and still closes the program.
    void wholeExamSent_data()
    {
        QTest::addColumn<QString>("server");  // "ok", "500", "none"
        QTest::addColumn<bool>("withEnter");
        QTest::newRow("accepted") << "ok" << false;
        QTest::newRow("accepted with Enter") << "ok" << true;
        QTest::newRow("server error 500") << "500" << false;
        QTest::newRow("nobody listening") << "none" << false;
    }
    void wholeExamSent()
    {
        QFETCH(QString, server);
        QFETCH(bool, withEnter);
        TempFolder folder;
        const QByteArray earlier = "v,2020/2021,3,Earlier Pupil,2011.02.03.,11111111111,9,8,7,6,5,4,3,2,1,0\r\n";
        // An older line is already there, so a write that replaced the file instead of appending
        // would show.
        WriteFile(folder.file(QStringLiteral("korvex.dod")), earlier);
        TestHttpServer http;
        if (server == QStringLiteral("500"))
            http.status = 500;
        TfrmKORVEX w;
        w.ServerURL = http.url();
        if (server == QStringLiteral("none")) {
            // The address was taken from the server before it closed, so the program posts to a
            // port where nobody listens any more.
            http.close();
            w.httpKORVEX->SetTimeLimits({2000, 4000});
        }
        ShowWindow(w);
        ExamPupil pupil;
        pupil.name = QStringLiteral("kovács éva");
        pupil.educationId = QStringLiteral("72345678901");
        // 4000 days before 4 October 2021 is 22 October 2010, which makes the pupil ten years old.
        pupil.birthDate = kNow.date().addDays(-4000);  // class 4
        // Right and wrong answers for each operation. The reached count is one more than the
        // answers given, as the next task is already open, but stops at 75: 10 right and 2 wrong
        // give 13,10, while 20 right and 55 wrong give 75,20.
        const QList<ExamAnswers> answers{{10, 2}, {5, 0}, {0, 3}, {75, 0}, {20, 55}};
        RunExam(w, pupil, answers);
        // A failed check inside RunExam returns only from that helper, so the test must stop here
        // itself instead of going on with a half-done exam.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(w.ClassButtons[4]->isChecked());
        QVERIFY(!w.btnSendDatas->isHidden());

        const QString record = QStringLiteral("e,2021/2022,4,Kovács éva,%1,72345678901,13,10,6,5,4,0,75,75,75,20")
                                   .arg(pupil.birthDate.toString(QStringLiteral("yyyy.MM.dd.")));
        ModalAnswerer modal;
        AnswerSendDialog(modal, QStringLiteral("Kelvora"), withEnter);
        QTest::mouseClick(w.btnSendDatas, Qt::LeftButton);

        QCOMPARE(w.ResultRecord, record);
        // The local line is the same in every row: it is kept whether or not the server took the
        // record.
        QCOMPARE(ReadFile(folder.file(QStringLiteral("korvex.dod"))), earlier + EncodeText(record).value() + "\r\n");
        QCOMPARE(modal.messages, QStringList{server == QStringLiteral("ok") ? kSendSucceeded : kSendFailed});
        if (server != QStringLiteral("none")) {
            // Exactly one request, also after status 500: a failed post is not repeated.
            QCOMPARE(http.requests.size(), 1);
            QCOMPARE(http.requests[0].target, QByteArray("/korvex.php"));
            // The post is form-encoded: a comma becomes %2C, a slash %2F, a space a plus sign. The
            // accented letters go as UTF-8, so á is the two bytes C3 A1 here but a single byte in
            // the local file.
            QCOMPARE(http.requests[0].body,
                     "korvex=e%2C2021%2F2022%2C4%2CKov%C3%A1cs+%C3%A9va%2C" +
                         pupil.birthDate.toString(QStringLiteral("yyyy.MM.dd.")).toLatin1() +
                         "%2C72345678901%2C13%2C10%2C6%2C5%2C4%2C0%2C75%2C75%2C75%2C20");
        }
        // The button goes and the window closes even after a failed post, unlike after a failed
        // local write, where both stay for another try.
        QVERIFY(w.btnSendDatas->isHidden());
        QVERIFY(!w.isVisible());
    }
};

// The Q_OBJECT class is defined in this .cpp, so its generated moc code has to be included below
// it; without that the meta-object would be missing at link time.
KORVEX_TEST_MAIN(TestResults)
#include "test_results.moc"
