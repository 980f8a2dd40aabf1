#include "shell/uMain.h"

#include "common/clock.h"
#include "shell/application.h"
#include "shell/controls.h"
#include "shell/receipts.h"
#include "transfer/http_client.h"
#include "shell/window_gone.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <cstdio>

using namespace korvex;

namespace {

// Window flags: a dialog border with only a close button (DialogFrame), or no border at all; always
// on top.
constexpr Qt::WindowFlags kDialogFrame = TfrmKORVEX::DialogFrame;
constexpr Qt::WindowFlags kNoFrame = Qt::Window | Qt::FramelessWindowHint;

}  // namespace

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
    // The records that wait for the server's receipt go out in the background, once the window
    // has been painted.
    Receipts = new TReceiptKeeper(this);

    BuildStartPanel();
    BuildExercisePanel();
    BuildRelaxPanel();
    BuildUploadListPanel();
    BuildSettingsPanel();
    BuildStatisticsPanel();

    FormCreate();
    CreateSendDataDialog();
    CreateServerLoginDialog();
    BuildKeyboardOrder();
    WidenForTexts(this);

    // Change handlers are connected once the start values stand.
    connect(eName, &QLineEdit::textChanged, this, &TfrmKORVEX::eNameChange);
    connect(eEducationID, &QLineEdit::textChanged, this, &TfrmKORVEX::eEducationIDChange);
    connect(dtpKORVEX, &QDateEdit::dateChanged, this, &TfrmKORVEX::dtpKORVEXChange);

    CentreOnScreen(this);
    m_windowGone = std::make_unique<TWindowGoneWatch>(this, [this] { WindowDestroyedFromOutside(); });
}

TfrmKORVEX::~TfrmKORVEX()
{
    qApp->removeEventFilter(this);
}

void TfrmKORVEX::WindowDestroyedFromOutside()
{
    // Nothing waits to be saved: results are written when they are sent, settings when saved.
    std::fputs("korvex: a program ablakát egy másik program megszüntette; a program kilép.\n", stderr);
    QCoreApplication::exit(kExitWindowDestroyed);
}

void TfrmKORVEX::FormCreate()
{
    AppPath = QDir::currentPath();
    if (!AppPath.endsWith(QLatin1Char('/')))
        AppPath += QLatin1Char('/');
    qApp->installEventFilter(this);  // key preview
    Random.seed(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));

    // The built-in exercise lists and norms, the administrator name, the passwords and the
    // server: the defaults, which the settings file may then change.
    UseSettings(Settings{});

    for (int i = 1; i <= kClassCount; ++i) {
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

    LoadSettings();

    OpType = 1;
    ExamFinished = false;
    EnableClassOperations();

    // The survey kind of the start panel and of the statistics: the end of the school year from
    // January to June, its beginning from July.
    const QDate today = CurrentMoment().date();
    const bool endOfYear = today.month() <= 6;
    (endOfYear ? rbEnd : rbBegin)->setChecked(true);
    cbWhat->setCurrentIndex(endOfYear ? 1 : 0);
    SetSchoolYearLabel();

    // Defaults of the statistics filter; setting them runs no change handler.
    cbBasic->setCurrentIndex(0);
    cbPupil->setCurrentIndex(0);
    cbClass->setCurrentIndex(3);
    cbFClass->setCurrentIndex(3);

    CorrectCount.fill(0);
    Series.Reset();
    dtpKORVEX->setDate(today);
    dtpBirthDate->setDate(today);
}

void TfrmKORVEX::FormActivate()
{
    for (TPanel* panel : {pKORVEX, pExercise, pRelax, pTransmitter, pDataBase, pSetPass})
        panel->setGeometry(contentsRect());
}

void TfrmKORVEX::FormClose() {}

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
    // A panel that takes keys itself (the rest panel) takes them at once.
    if (hadFocus || shown->focusPolicy() != Qt::NoFocus)
        shown->setFocus();
}

// --- Window style --------------------------------------------------------------------------------

void TfrmKORVEX::ApplyWindowFlags(Qt::WindowFlags flags)
{
    const bool wasVisible = isVisible();
    QWidget* focused = focusWidget();
    setWindowFlags(flags);
    setFixedSize(800, 600);
    CentreOnScreen(this);
    if (Kiosk)
        SetKiosk();
    if (!wasVisible)
        return;
    show();
    // New flags replace the native window. The new one takes keys only once the window system
    // has activated it: until then the field shows its caret, but what is typed goes nowhere. So
    // it is activated, and the control that had the focus gets it back (the commands move it on
    // afterwards where they say so). A modal box that is open keeps the keys.
    if (QWidget* box = QApplication::activeModalWidget(); box && box != this)
        ActivateForKeys(box);
    else
        ActivateForKeys(this);
    if (focused && isAncestorOf(focused))
        focused->setFocus(Qt::ActiveWindowFocusReason);
}

void TfrmKORVEX::ActivateForKeys(QWidget* window)
{
    window->raise();
    window->activateWindow();
}

void TfrmKORVEX::FollowModalBox(QWidget* box, QEvent::Type type)
{
    if (type == QEvent::Show) {
        ActivateForKeys(box);
        return;
    }
    // Closed: the window under it takes the keys again, once the box is gone.
    QPointer<QWidget> under = box->parentWidget() ? box->parentWidget()->window() : nullptr;
    QTimer::singleShot(0, this, [this, under] {
        if (under && under->isVisible() && !QApplication::activeModalWidget())
            ActivateForKeys(under);
        else if (QWidget* box = QApplication::activeModalWidget(); box && box->isVisible())
            ActivateForKeys(box);
    });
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
    if (!m_shownOnce && !event->spontaneous()) {
        // The frame is known now: the whole window goes in the middle.
        if (!Kiosk)
            CentreOnScreen(this);
        // At start the pupil types the name at once, without a click.
        m_shownOnce = true;
        ActivateForKeys(this);
        eName->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TfrmKORVEX::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    // The caption bar's only button is the close button. A window manager that offers to
    // minimise the window all the same (openbox does, whatever the window asks for) sees it come
    // back at once: a pupil without a task bar would have nothing to click to get it back.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized) {
                setWindowState(windowState() & ~Qt::WindowMinimized);
                show();
                ActivateForKeys(this);
            }
        });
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
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != this && widget->isWindow() && widget->isModal())
            FollowModalBox(widget, event->type());
    }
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
