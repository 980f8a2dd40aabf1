// The pupil fields: the entry rule of the exam, the class from the birth date, and the command
// words typed into the masked fields.

#include "common/clock.h"
#include "common/error.h"
#include "shell/application.h"
#include "drill/rules.h"
#include "shell/command_words.h"
#include "shell/uMain.h"

using namespace korvex;

QString korvex::CommandWordsHelp()
{
    const auto& keys = kDefaultKeys;
    // The negative width pads each word on the right to 12 columns, so the descriptions line up.
    const auto line = [](const QString& word, const char* what) {
        return QStringLiteral("    %1 %2\n").arg(word, -12).arg(QString::fromUtf8(what));
    };
    // The texts depend on the order of kDefaultKeys: 0 is the administrator's name, 1 the password
    // for sending at the end of the exam, and 2 to 6 the command words in the order listed.
    return QStringLiteral("Tanári parancsok: a kezdőlapon Ctrl+F12, majd a név mezőjébe a rendszergazda\n"
                          "neve, az azonosító mezőjébe egy parancsszó; Enter nem kell. Egy új telepítés\n"
                          "szavai (a beállítások panelen megváltoztathatók, a két utolsó nem):\n") +
           QStringLiteral("  a rendszergazda neve: %1\n").arg(keys[0]) +
           line(keys[2], "vizsga (VIZSGA)") + line(keys[3], "gyakorlás (GYAKORLÁS)") +
           line(keys[4], "a program bezárása (KIKAPCSOLÁS)") +
           line(keys[5], "a központi adatbázis letöltése (LETÖLTÉS)") + line(keys[6], "statisztika (STATISZTIKA)") +
           line(kUploadListWord, "feltöltési lista: elküldött eredmények újraküldése (FELTÖLTÉS)") +
           line(kSettingsWord, "beállítások: név, jelszavak, szerver (BEÁLLÍTÁS)") +
           QStringLiteral("  a vizsga végén az „ADATOK KÜLDÉSE” jelszava: %1\n"
                          "  Ctrl+F12 még egyszer: a mezők kiürülnek, és újra a tanuló adatait várják.\n")
               .arg(keys[1]);
}

void TfrmKORVEX::eNameChange() { CheckEntryFields(); }
void TfrmKORVEX::eEducationIDChange() { CheckEntryFields(); }

void TfrmKORVEX::dtpKORVEXChange()
{
    // When the date gives no class, the button chosen before stays. The entry check below runs in
    // either case, after the class has been set, because the date itself is part of the exam's
    // entry rule.
    if (const std::optional<int> classNo = ClassFromBirthDate(dtpKORVEX->date(), CurrentMoment())) {
        ClassButtons[*classNo]->setChecked(true);
        ClickOnClass();
    }
    CheckEntryFields();
}

// Runs on every change of the name, identifier or date, so a command starts as soon as its last
// character is typed. With unmasked fields it only decides which operations are enabled; with
// masked fields it reads the name as the administrator's and the identifier as a command word.
void TfrmKORVEX::CheckEntryFields()
{
    // These are copies, so the comparisons further down still see the typed word after the fields
    // have been emptied.
    const QString name = eName->text();
    const QString word = eEducationID->text();

    if (!FieldsMasked()) {
        if (!IsExamMode()) {
            EnableClassOperations();
            return;
        }
        const bool mayStart = MayStartExam(name, word, dtpKORVEX->date(), CurrentMoment());
        EnableOperation(mayStart ? OpType : static_cast<int>(opNone));
        return;
    }

    // No command is looked at until the name matches exactly, including upper and lower case.
    if (name != UserName)
        return;

    // Every matching command runs, in this order.
    bool clearFields = false;
    // These are separate tests, not an else chain: if the exam and exercise words were set to the
    // same text, both blocks would run and the exercise settings, coming second, would stand.
    if (word == ExamPassword) {
        lMode->setText(QStringLiteral("VIZSGA"));
        OpType = opAddition;
        ExamFinished = false;
        EnableOperation(opNone);
        CorrectCount.fill(0);
        SetDialogBorder(false);
        clearFields = true;
    }
    if (word == ExercisePassword) {
        lMode->setText(QStringLiteral("GYAKORLÁS"));
        EnableClassOperations();
        CorrectCount.fill(0);
        SetDialogBorder(true);
        clearFields = true;
    }
    if (word == ShutdownPassword) {
        lMode->setText(QStringLiteral("KIKAPCSOLÁS"));
        // close() returns here, so the rest of the method still runs and the fields are emptied.
        close();
        clearFields = true;
    }
    if (word == UpdatePassword) {
        lMode->setText(QStringLiteral("LETÖLTÉS"));
        DownloadDatabase();
        clearFields = true;
    }
    // The upload list and the statistics do not set clearFields, so both fields keep their text
    // and their mask.
    if (word == kUploadListWord) {
        lMode->setText(QStringLiteral("FELTÖLTÉS"));
        ShowPanel(pTransmitter, pKORVEX);
        LoadUploadList();
    }
    if (word == StatisticsPassword) {
        lMode->setText(QStringLiteral("STATISZTIKA"));
        ShowPanel(pDataBase, pKORVEX);
        SetStayOnTop(false);  // for good
        // Reported here, so that the error does not unwind through the edit that is typing.
        try {
            LoadStatistics();
        } catch (const Error& error) {
            TKorvexApplication::ReportError(error.text());
        }
    }
    if (word == kSettingsWord) {
        lMode->setText(QStringLiteral("BEÁLLÍTÁS"));
        clearFields = true;
    }

    // Emptying and unmasking are put off until all the words have been compared, so one reset
    // serves whichever commands ran. The name is emptied before the identifier: the other way
    // round, the check would run with the administrator's name still in place and an empty word.
    if (clearFields) {
        // The emptyings run the checks again while the fields are still masked; they find no
        // administrator name and do nothing.
        eName->clear();
        eEducationID->clear();
        eName->setEchoMode(QLineEdit::Normal);
        eEducationID->setEchoMode(QLineEdit::Normal);
        eName->setFocus();
    }

    // The settings panel opens only after the fields are reset, so the focus given to the name
    // field above does not come after the panel change.
    if (word == kSettingsWord)
        ShowPanel(pSetPass, pKORVEX);
}
