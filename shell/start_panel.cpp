// The start panel pKORVEX: the pupil's data, the class buttons and the class rule of the
// operation buttons, the survey kind, the display options, the school year and the mode.

#include "common/clock.h"
#include "results/record.h"
#include "shell/controls.h"
#include "shell/messages.h"
#include "shell/uMain.h"

#include <QInputDialog>

using namespace korvex;

namespace {

// An operation button: bold in the panel's font, 177 x 57.
QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption, int left, int top)
{
    // Only the weight is set here; family and size come from the font that the parent has when the
    // button is made.
    auto* button = new QPushButton(caption, parent);
    QFont font = parent->font();
    font.setBold(true);
    button->setFont(font);
    return Place(button, name, left, top, 177, 57);
}

}  // namespace

// Creates the children of pKORVEX at fixed pixel positions and connects their clicks. The other
// members of this panel use the pointers set here without a check, so this has to run before them.
// It does not fill ClassButtons, which EnableClassOperations reads; those must exist as well
// before the class rule is applied.
void TfrmKORVEX::BuildStartPanel()
{
    QWidget* p = pKORVEX;
    const QFont bold = Arial(16, true);
    Label1 = MakeLabel(p, QStringLiteral("Label1"), QStringLiteral("A tanuló neve:"), 424, 27, bold);
    Label2 = MakeLabel(p, QStringLiteral("Label2"), QStringLiteral("Születési dátuma:"), 396, 70, bold);
    Label3 = MakeLabel(p, QStringLiteral("Label3"), QStringLiteral("Oktatási azonosítója:"), 372, 110, bold);

    eName = Place(new QLineEdit(p), QStringLiteral("eName"), 560, 24, 225, 27);
    eName->setFont(bold);
    // The limit matches the one that lCurrentYearClick puts on the school year, as these texts end
    // up in the same record.
    eName->setMaxLength(kMaxFieldLength);
    dtpKORVEX = Place(new TDatePicker(p), QStringLiteral("dtpKORVEX"), 560, 67, 225, 26);
    dtpKORVEX->setDisplayFormat(kShortDateFormat);
    dtpKORVEX->setCalendarPopup(true);
    eEducationID = Place(new QLineEdit(p), QStringLiteral("eEducationID"), 560, 107, 225, 27);
    eEducationID->setFont(bold);
    eEducationID->setMaxLength(kMaxFieldLength);
    // Masked fields show "*" for every character.
    for (QLineEdit* field : {eName, eEducationID})
        UseStarMask(field);
    // Pupil data go into the result record: what a record field may not hold is refused (command
    // words may hold any).
    for (QLineEdit* field : {eName, eEducationID})
        field->setValidator(new TRecordFieldValidator(field));

    btnAddition = MakeButton(p, QStringLiteral("btnAddition"), QStringLiteral("ÖSSZEADÁS"), 16, 24);
    btnSubtraction = MakeButton(p, QStringLiteral("btnSubtraction"), QStringLiteral("KIVONÁS"), 160, 145);
    btnComplete = MakeButton(p, QStringLiteral("btnComplete"), QStringLiteral("PÓTLÁS"), 312, 261);
    btnMultiplication = MakeButton(p, QStringLiteral("btnMultiplication"), QStringLiteral("SZORZÁS"), 456, 392);
    btnDivision = MakeButton(p, QStringLiteral("btnDivision"), QStringLiteral("BENNFOGLALÁS"), 608, 518);
    // This button has the same place and size as btnComplete and starts hidden. Code that shows it
    // must hide btnComplete, or the two lie on top of each other.
    btnSendDatas = MakeButton(p, QStringLiteral("btnSendDatas"), QStringLiteral("ADATOK KÜLDÉSE"), 312, 261);
    btnSendDatas->hide();
    connect(btnAddition, &QPushButton::clicked, this, &TfrmKORVEX::btnAdditionClick);
    connect(btnSubtraction, &QPushButton::clicked, this, &TfrmKORVEX::btnSubtractionClick);
    connect(btnComplete, &QPushButton::clicked, this, &TfrmKORVEX::btnCompleteClick);
    connect(btnMultiplication, &QPushButton::clicked, this, &TfrmKORVEX::btnMultiplicationClick);
    connect(btnDivision, &QPushButton::clicked, this, &TfrmKORVEX::btnDivisionClick);
    connect(btnSendDatas, &QPushButton::clicked, this, &TfrmKORVEX::btnSendDatasClick);

    gbClass = Place(new QGroupBox(QStringLiteral("OSZTÁLY"), p), QStringLiteral("gbClass"), 16, 264, 145, 241);
    gbClass->setFont(bold);
    gbType = Place(new QGroupBox(QStringLiteral("Felmérés"), p), QStringLiteral("gbType"), 192, 392, 185, 113);
    gbType->setFont(bold);
    // Both radio buttons are children of gbType, so Qt makes them exclude each other without
    // touching radio buttons in other boxes. Neither is checked here, so no survey kind is chosen
    // at the start.
    rbBegin = Place(new QRadioButton(QStringLiteral("Év eleji felmérés"), gbType), QStringLiteral("rbBegin"), 24, 32, 137, 20);
    rbEnd = Place(new QRadioButton(QStringLiteral("Év végi felmérés"), gbType), QStringLiteral("rbEnd"), 24, 72, 137, 20);
    gbOptions = Place(new QGroupBox(QStringLiteral("Megjelenítés"), p), QStringLiteral("gbOptions"), 560, 168, 225, 153);
    gbOptions->setFont(bold);
    cbDatas = Place(new QCheckBox(QStringLiteral("Adatok kijelzése"), gbOptions), QStringLiteral("cbDatas"), 24, 32, 177, 17);
    cbExercise = Place(new QCheckBox(QStringLiteral("Feladatszám kijelzése"), gbOptions), QStringLiteral("cbExercise"), 24, 72, 177, 17);
    cbTime = Place(new QCheckBox(QStringLiteral("Hátralévő idő kijelzése"), gbOptions), QStringLiteral("cbTime"), 24, 112, 185, 17);
    // A child inherits the bold font of its group box, so these five get an explicit font to undo
    // it. The casts give the braced list one element type, which the loop needs.
    for (QAbstractButton* regular : {static_cast<QAbstractButton*>(rbBegin), static_cast<QAbstractButton*>(rbEnd),
                                     static_cast<QAbstractButton*>(cbDatas), static_cast<QAbstractButton*>(cbExercise),
                                     static_cast<QAbstractButton*>(cbTime)})
        regular->setFont(Arial(16));
    cbDatas->setChecked(true);
    cbExercise->setChecked(true);
    cbTime->setChecked(true);

    // The caption is a placeholder until SetSchoolYearLabel or the user's own answer replaces it.
    lCurrentYear = Place(new TClickLabel(QStringLiteral("2xxx/2xxx"), p), QStringLiteral("lCurrentYear"), 80, 520, 280, 55);
    lCurrentYear->setFont(Arial(48));
    connect(lCurrentYear, &TClickLabel::clicked, this, &TfrmKORVEX::lCurrentYearClick);
    lMode = MakeLabel(p, QStringLiteral("lMode"), QStringLiteral("GYAKORLÁS"), 372, 536, bold, 181, 19);
}

// The school year turns over on 1 July: a day in June 2024 gives 2023/2024, a day in July 2024
// gives 2024/2025. Calling this replaces a year that the user typed in through lCurrentYearClick.
void TfrmKORVEX::SetSchoolYearLabel()
{
    const QDate today = CurrentMoment().date();
    const int year = today.month() >= 7 ? today.year() : today.year() - 1;
    lCurrentYear->setText(QStringLiteral("%1/%2").arg(year).arg(year + 1));
}

void TfrmKORVEX::lCurrentYearClick()
{
    bool ok = false;
    QString answer;
    {
        const StayOnTopPause pause(*this);
        // The platform's input box, with the program's words on its buttons, beside the label.
        QInputDialog box(this);
        box.setObjectName(QStringLiteral("korvexInput"));
        box.setWindowTitle(QStringLiteral("Milyen tanítási évet írunk?"));
        box.setLabelText(QStringLiteral("Kérem adja meg az aktuális tanítási évet!"));
        box.setTextValue(lCurrentYear->text());
        box.setOkButtonText(QStringLiteral("OK"));
        box.setCancelButtonText(QStringLiteral("Mégsem"));
        PlaceBeside(&box, lCurrentYear);
        ok = box.exec() == QDialog::Accepted;
        answer = box.textValue();
    }
    // The school year goes into the result record: what a record field may not hold is left out,
    // and it is as long as a pupil field at most.
    if (ok)
        lCurrentYear->setText(RecordFieldText(answer).left(kMaxFieldLength));
}

// Turns an operation code into its button. A code outside the five gives nullptr, which the loops
// below do not test for; they rely on the codes from opAddition to opDivision being consecutive.
QPushButton* TfrmKORVEX::OperationButton(int operation) const
{
    switch (operation) {
    case opAddition: return btnAddition;
    case opSubtraction: return btnSubtraction;
    case opComplete: return btnComplete;
    case opMultiplication: return btnMultiplication;
    case opDivision: return btnDivision;
    default: return nullptr;
    }
}

void TfrmKORVEX::EnableClassOperations()
{
    // ClassButtons is read from index 1. When no class is checked, the value stays 1 and the
    // strictest rule applies.
    int checkedClass = 1;
    for (int i = 1; i <= kClassCount; ++i)
        if (ClassButtons[i]->isChecked())
            checkedClass = i;
    // The first three operations are open to every class, multiplication and division from class 2
    // on: class 1 gets three buttons, class 2 all five. The test depends on opComplete coming
    // before the codes of multiplication and division.
    for (int op = opAddition; op <= opDivision; ++op)
        OperationButton(op)->setEnabled(op <= opComplete || checkedClass >= 2);
}

// Leaves one operation open and closes the other four. A code that matches none of them closes all
// five.
void TfrmKORVEX::EnableOperation(int operation)
{
    // Once the exam is finished the buttons keep the state they have, so a late call cannot open
    // one again.
    if (ExamFinished)
        return;
    for (int op = opAddition; op <= opDivision; ++op)
        OperationButton(op)->setEnabled(op == operation);
}

// The class decides about the buttons in practice mode only. In another mode a click here must not
// undo what EnableOperation has set.
void TfrmKORVEX::ClickOnClass()
{
    if (IsPracticeMode())
        EnableClassOperations();
}

