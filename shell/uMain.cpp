#include "shell/uMain.h"

#include "results/http_client.h"
#include "results/record.h"
#include "shell/clock.h"
#include "shell/controls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

using namespace korvex;

namespace {

template <class Control>
Control* Place(Control* control, const QString& name, int left, int top, int width = -1, int height = -1)
{
    control->setObjectName(name);
    if (width < 0) {
        control->adjustSize();
        control->move(left, top);
    } else {
        control->setGeometry(left, top, width, height);
    }
    return control;
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, int left, int top,
                  const QFont& font, int width = -1, int height = -1)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    if (width >= 0)
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return Place(label, name, left, top, width, height);
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption, int left, int top)
{
    auto* button = new QPushButton(caption, parent);
    QFont font = parent->font();
    font.setBold(true);
    button->setFont(font);
    return Place(button, name, left, top, 177, 57);
}

// Window flags: a dialog border with only a close button, or no border at all; always on top.
constexpr Qt::WindowFlags kDialogFrame = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
constexpr Qt::WindowFlags kNoFrame = Qt::Window | Qt::FramelessWindowHint;

}  // namespace

// --- TPanel, TClickLabel -------------------------------------------------------------------------

TPanel::TPanel(QWidget* parent, const QString& name, const QString& caption)
    : QFrame(parent), m_caption(caption)
{
    setObjectName(name);
    setFont(Arial(16));
    setGeometry(0, 0, 800, 600);
    hide();
}

void TPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_caption.isEmpty())
        return;
    QPainter painter(this);
    painter.drawText(rect(), Qt::AlignCenter, m_caption);
}

void TPanel::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    emit clicked();
}

void TLinesLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap,
                     QString(text()).replace(QLatin1Char('\r'), QLatin1Char('\n')));
}

// --- The window ----------------------------------------------------------------------------------

TfrmKORVEX::TfrmKORVEX(QWidget* parent) : QWidget(parent, kDialogFrame | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmKORVEX"));
    setWindowTitle(QStringLiteral("KORVEX 1.74"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    setFixedSize(800, 600);

    pKORVEX = new TPanel(this, QStringLiteral("pKORVEX"));
    pExercise = new TPanel(this, QStringLiteral("pExercise"));
    pRelax = new TPanel(this, QStringLiteral("pRelax"), QStringLiteral("MOST PIHENJÜNK EGY KICSIT"));
    pTransmitter = new TPanel(this, QStringLiteral("pTransmitter"));
    pDataBase = new TPanel(this, QStringLiteral("pDataBase"));
    pSetPass = new TPanel(this, QStringLiteral("pSetPass"));
    pKORVEX->show();

    timerKORVEX = new QTimer(this);
    timerKORVEX->setObjectName(QStringLiteral("timerKORVEX"));
    timerKORVEX->setInterval(1000);
    timerKORVEX->setTimerType(Qt::PreciseTimer);
    connect(timerKORVEX, &QTimer::timeout, this, &TfrmKORVEX::timerKORVEXTimer);
    httpKORVEX = new THttpClient(this);

    BuildStartPanel();
    BuildExercisePanel();
    BuildRelaxPanel();
    BuildUploadListPanel();
    BuildSettingsPanel();

    FormCreate();
    CreateSendDataDialog();

    // Change handlers are connected once the start values stand.
    connect(eName, &QLineEdit::textChanged, this, &TfrmKORVEX::eNameChange);
    connect(eEducationID, &QLineEdit::textChanged, this, &TfrmKORVEX::eEducationIDChange);
    connect(dtpKORVEX, &QDateEdit::dateChanged, this, &TfrmKORVEX::dtpKORVEXChange);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmKORVEX::~TfrmKORVEX()
{
    qApp->removeEventFilter(this);
}

void TfrmKORVEX::BuildStartPanel()
{
    QWidget* p = pKORVEX;
    const QFont bold = Arial(16, true);
    Label1 = MakeLabel(p, QStringLiteral("Label1"), QStringLiteral("A tanuló neve:"), 424, 27, bold);
    Label2 = MakeLabel(p, QStringLiteral("Label2"), QStringLiteral("Születési dátuma:"), 396, 70, bold);
    Label3 = MakeLabel(p, QStringLiteral("Label3"), QStringLiteral("Oktatási azonosítója:"), 372, 110, bold);

    eName = Place(new QLineEdit(p), QStringLiteral("eName"), 560, 24, 225, 27);
    eName->setFont(bold);
    eName->setMaxLength(32);
    dtpKORVEX = Place(new QDateEdit(p), QStringLiteral("dtpKORVEX"), 560, 67, 225, 26);
    dtpKORVEX->setDisplayFormat(QStringLiteral("yyyy. MM. dd."));
    dtpKORVEX->setCalendarPopup(true);
    eEducationID = Place(new QLineEdit(p), QStringLiteral("eEducationID"), 560, 107, 225, 27);
    eEducationID->setFont(bold);
    eEducationID->setMaxLength(32);
    // Masked fields show "*" for every character.
    for (QLineEdit* field : {eName, eEducationID})
        UseStarMask(field);
    // Pupil data go into the result record: no commas or line breaks (command words may hold any).
    for (QLineEdit* field : {eName, eEducationID})
        field->setValidator(new TRecordFieldValidator(field));

    btnAddition = MakeButton(p, QStringLiteral("btnAddition"), QStringLiteral("ÖSSZEADÁS"), 16, 24);
    btnSubtraction = MakeButton(p, QStringLiteral("btnSubtraction"), QStringLiteral("KIVONÁS"), 160, 145);
    btnComplete = MakeButton(p, QStringLiteral("btnComplete"), QStringLiteral("PÓTLÁS"), 312, 261);
    btnMultiplication = MakeButton(p, QStringLiteral("btnMultiplication"), QStringLiteral("SZORZÁS"), 456, 392);
    btnDivision = MakeButton(p, QStringLiteral("btnDivision"), QStringLiteral("BENNFOGLALÁS"), 608, 518);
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
    rbBegin = Place(new QRadioButton(QStringLiteral("Év eleji felmérés"), gbType), QStringLiteral("rbBegin"), 24, 32, 137, 20);
    rbEnd = Place(new QRadioButton(QStringLiteral("Év végi felmérés"), gbType), QStringLiteral("rbEnd"), 24, 72, 137, 20);
    gbOptions = Place(new QGroupBox(QStringLiteral("Megjelenítés"), p), QStringLiteral("gbOptions"), 560, 168, 225, 153);
    gbOptions->setFont(bold);
    cbDatas = Place(new QCheckBox(QStringLiteral("Adatok kijelzése"), gbOptions), QStringLiteral("cbDatas"), 24, 32, 177, 17);
    cbExercise = Place(new QCheckBox(QStringLiteral("Feladatszám kijelzése"), gbOptions), QStringLiteral("cbExercise"), 24, 72, 177, 17);
    cbTime = Place(new QCheckBox(QStringLiteral("Hátralévő idő kijelzése"), gbOptions), QStringLiteral("cbTime"), 24, 112, 185, 17);
    for (QAbstractButton* regular : {static_cast<QAbstractButton*>(rbBegin), static_cast<QAbstractButton*>(rbEnd),
                                     static_cast<QAbstractButton*>(cbDatas), static_cast<QAbstractButton*>(cbExercise),
                                     static_cast<QAbstractButton*>(cbTime)})
        regular->setFont(Arial(16));
    cbDatas->setChecked(true);
    cbExercise->setChecked(true);
    cbTime->setChecked(true);

    lCurrentYear = Place(new TClickLabel(QStringLiteral("2xxx/2xxx"), p), QStringLiteral("lCurrentYear"), 80, 520, 280, 55);
    lCurrentYear->setFont(Arial(48));
    connect(lCurrentYear, &TClickLabel::clicked, this, &TfrmKORVEX::lCurrentYearClick);
    lMode = MakeLabel(p, QStringLiteral("lMode"), QStringLiteral("GYAKORLÁS"), 372, 536, bold, 181, 19);
}

void TfrmKORVEX::BuildExercisePanel()
{
    QWidget* p = pExercise;
    const QFont small = Arial(16);
    const QFont big = Arial(128);
    // The small labels get room for their longest texts.
    lExercise = MakeLabel(p, QStringLiteral("lExercise"), QStringLiteral("1. feladat"), 24, 24, small);
    lExercise->resize(200, lExercise->height());
    lMinute = MakeLabel(p, QStringLiteral("lMinute"), QStringLiteral("01:00"), 732, 24, small);
    lDatas = MakeLabel(p, QStringLiteral("lDatas"), QStringLiteral("Adatok"), 24, 559, small);
    lDatas->resize(760, lDatas->height());
    lX = MakeLabel(p, QStringLiteral("lX"), QStringLiteral("XX"), 30, 216, big, 170, 143);
    lOperator = MakeLabel(p, QStringLiteral("lOperator"), QStringLiteral("+"), 222, 215, big, 75, 143);
    lY = MakeLabel(p, QStringLiteral("lY"), QStringLiteral("YY"), 310, 215, big, 168, 143);
    lEqual = MakeLabel(p, QStringLiteral("lEqual"), QStringLiteral("="), 508, 216, big, 75, 143);
    lZ = MakeLabel(p, QStringLiteral("lZ"), QStringLiteral("ZZ"), 604, 215, big, 156, 143);
}

void TfrmKORVEX::BuildRelaxPanel()
{
    pRelax->setFont(Arial(32, true));
    const QFont font = Arial(19, true);
    lScore = Place(new TLinesLabel(QStringLiteral("EREDMÉNYED: "), pRelax), QStringLiteral("lScore"), 30, 61, 730, 70);
    lScore->setFont(font);
    lScore->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label4 = MakeLabel(pRelax, QStringLiteral("Label4"),
                       QStringLiteral("(Ha felkészültél, kattints egyet és folytassuk a következő szinten!)"),
                       104, 489, font, 600, 22);
    // Clicks on the labels fall through to the panel.
    lScore->setAttribute(Qt::WA_TransparentForMouseEvents);
    Label4->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(pRelax, &TPanel::clicked, this, &TfrmKORVEX::pRelaxClick);
}

void TfrmKORVEX::FormCreate()
{
    AppPath = QDir::currentPath();
    if (!AppPath.endsWith(QLatin1Char('/')))
        AppPath += QLatin1Char('/');
    qApp->installEventFilter(this);  // key preview
    Random.seed(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));

    Additions = DefaultAdditions;
    Subtractions = DefaultSubtractions;
    Completes = DefaultCompletes;
    Multiplications = DefaultMultiplications;
    Divisions = DefaultDivisions;

    for (int i = 1; i <= kClassCount; ++i) {
        Levels[i - 1] = DefaultLevels[i - 1];
        auto* button = new QRadioButton(QStringLiteral("%1. osztály").arg(i), gbClass);
        button->setObjectName(QStringLiteral("ClassButton%1").arg(i));
        button->setFont(Arial(16));
        button->adjustSize();
        button->move(32, i * 23 + 17);
        connect(button, &QRadioButton::clicked, this, &TfrmKORVEX::ClickOnClass);
        ClassButtons[i] = button;
    }
    ClassButtons[4]->setChecked(true);
    ClickOnClass();
    ClassNo = 4;

    UserName = QStringLiteral("tovak");
    SendDataPassword = QStringLiteral("Kelvora");
    ExamPassword = QStringLiteral("vorb");
    ExercisePassword = QStringLiteral("plimbart");
    ShutdownPassword = QStringLiteral("garvelon");
    UpdatePassword = QStringLiteral("frison");
    StatisticsPassword = QStringLiteral("7gulf");

    ServerURL = QStringLiteral("http://127.0.0.1:8080/");
    ProxyServer.clear();
    ProxyPort = 0;
    ProxyUser.clear();
    ProxyPassword.clear();

    LoadSettings();

    OpType = 1;
    ExamFinished = false;
    EnableClassOperations();

    const QDate today = CurrentMoment().date();
    if (today.month() <= 6)
        rbEnd->setChecked(true);
    else
        rbBegin->setChecked(true);
    SetSchoolYearLabel();

    CorrectCount.fill(0);
    dtpKORVEX->setDate(today);
}

void TfrmKORVEX::FormActivate()
{
    for (TPanel* panel : {pKORVEX, pExercise, pRelax, pTransmitter, pDataBase, pSetPass})
        panel->setGeometry(contentsRect());
}

void TfrmKORVEX::FormClose() {}

void TfrmKORVEX::SetSchoolYearLabel()
{
    const QDate today = CurrentMoment().date();
    const int year = today.month() >= 7 ? today.year() : today.year() - 1;
    lCurrentYear->setText(QStringLiteral("%1/%2").arg(year).arg(year + 1));
}

void TfrmKORVEX::lCurrentYearClick()
{
    SetStayOnTop(false);
    bool ok = false;
    const QString answer = QInputDialog::getText(this, QStringLiteral("Milyen tanítási évet írunk?"),
                                                 QStringLiteral("Kérem adja meg az aktuális tanítási évet!"),
                                                 QLineEdit::Normal, lCurrentYear->text(), &ok);
    SetStayOnTop(true);
    // The school year goes into the result record: commas, line breaks and characters the results
    // file cannot hold are left out.
    if (ok)
        lCurrentYear->setText(RecordFieldText(answer));
}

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
    int checkedClass = 1;
    for (int i = 1; i <= kClassCount; ++i)
        if (ClassButtons[i]->isChecked())
            checkedClass = i;
    for (int op = opAddition; op <= opDivision; ++op)
        OperationButton(op)->setEnabled(op <= opComplete || checkedClass >= 2);
}

void TfrmKORVEX::EnableOperation(int operation)
{
    if (ExamFinished)
        return;
    for (int op = opAddition; op <= opDivision; ++op)
        OperationButton(op)->setEnabled(op == operation);
}

void TfrmKORVEX::ClickOnClass()
{
    if (IsPracticeMode())
        EnableClassOperations();
}

bool TfrmKORVEX::IsExamMode() const
{
    return Mode() == QStringLiteral("VIZSGA");
}

bool TfrmKORVEX::IsPracticeMode() const
{
    return Mode() == QStringLiteral("GYAKORLÁS");
}

bool TfrmKORVEX::FieldsMasked() const
{
    return eName->echoMode() == QLineEdit::Password;
}

void TfrmKORVEX::ShowPanel(TPanel* shown, TPanel* hidden)
{
    // The focus leaves the hidden panel, so that no key reaches a control there.
    const bool hadFocus = hidden->isAncestorOf(focusWidget());
    hidden->hide();
    shown->show();
    if (hadFocus)
        shown->setFocus();
}

// --- Window style --------------------------------------------------------------------------------

void TfrmKORVEX::ApplyWindowFlags(Qt::WindowFlags flags)
{
    const bool wasVisible = isVisible();
    setWindowFlags(flags);
    setFixedSize(800, 600);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    if (Kiosk)
        SetKiosk();
    if (wasVisible)
        show();
}

void TfrmKORVEX::SetStayOnTop(bool on)
{
    if (StaysOnTop() != on)
        ApplyWindowFlags(windowFlags().setFlag(Qt::WindowStaysOnTopHint, on));
}

bool TfrmKORVEX::StaysOnTop() const
{
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void TfrmKORVEX::SetDialogBorder(bool on)
{
    if (HasDialogBorder() != on)
        ApplyWindowFlags((on ? kDialogFrame : kNoFrame) | (windowFlags() & Qt::WindowStaysOnTopHint));
}

bool TfrmKORVEX::HasDialogBorder() const
{
    return !windowFlags().testFlag(Qt::FramelessWindowHint);
}

void TfrmKORVEX::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormActivate();
}

void TfrmKORVEX::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TfrmKORVEX::closeEvent(QCloseEvent* event)
{
    // The window manager turns Alt+F4 into a close request: refuse it. In an exam the window has
    // no caption bar, so any close request from outside the program is refused as well.
    if (event->spontaneous() &&
        (QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier) || IsExamMode() || Kiosk)) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

bool TfrmKORVEX::eventFilter(QObject* watched, QEvent* event)
{
    // Key preview: a key reaches the window first, on its way to the focused control.
    if (event->type() == QEvent::KeyPress && watched && watched == windowHandle()) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        int key = keyEvent->key();
        Qt::KeyboardModifiers modifiers = keyEvent->modifiers();
        FormKeyDown(key, modifiers);
        if (key == 0)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
