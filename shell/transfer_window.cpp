#include "shell/transfer_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QLocale>
#include <QProgressDialog>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <limits>

namespace korvex {

namespace {

// The progress box of a download: what has arrived, and of how much when the server says.
QString ProgressText(qint64 received, qint64 total)
{
    // Rounds up, so a single byte already counts as 1 kB and 1025 bytes as 2 kB.
    auto kilobytes = [](qint64 bytes) { return QLocale(QLocale::Hungarian).toString((bytes + 1023) / 1024); };
    if (total > 0)
        return QStringLiteral("Letöltés folyamatban: %1 kB / %2 kB").arg(kilobytes(received), kilobytes(total));
    return QStringLiteral("Letöltés folyamatban: %1 kB").arg(kilobytes(received));
}

// A text from the network shown on one line of bounded length.
QString OneLine(const QString& text)
{
    QString line = text;
    // Control characters include the "\r" that separates message lines, so foreign text cannot
    // start a line of its own. Removing them before the cut lets the 120 characters count only
    // what remains.
    line.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    return line.left(120);
}

}  // namespace

TInputBlocker::TInputBlocker(QWidget* open) : m_open(open)
{
    // Of the application's event filters the one installed last runs first, so keys are dropped
    // before the key preview of TfrmKORVEX sees them.
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

TInputBlocker::~TInputBlocker()
{
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
}

bool TInputBlocker::eventFilter(QObject* watched, QEvent* event)
{
    if (m_open) {
        // Input reaches the native window first and the widget afterwards, so both have to pass.
        // Until the box has a native window the handle is null and matches nothing.
        if (watched == static_cast<QObject*>(m_open->windowHandle()))
            return false;
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && (widget == m_open || m_open->isAncestorOf(widget)))
            return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    case QEvent::Close:
        // A close event starts out accepted, so swallowing it without ignore() would still let the
        // window close. A close() called by the program itself passes.
        if (event->spontaneous()) {
            event->ignore();
            return true;
        }
        return false;
    default:
        return false;
    }
}

TDownloadProgressBox::TDownloadProgressBox(QWidget* window)
    : m_box(std::make_unique<QProgressDialog>(ProgressText(0, -1), QStringLiteral("Mégsem"), 0, 0, window)),
      m_showLater(std::make_unique<QTimer>())
{
    m_box->setObjectName(QStringLiteral("downloadProgress"));
    m_box->setWindowTitle(QApplication::applicationName());
    // Not modal: a modal box would run events of its own at each step; the input blocker keeps
    // the window from taking clicks and keys meanwhile.
    m_box->setWindowModality(Qt::NonModal);
    m_box->setAutoReset(false);
    m_box->setAutoClose(false);
    // Puts the dialog's own timing out of reach; m_showLater decides when it appears.
    m_box->setMinimumDuration(std::numeric_limits<int>::max());
    m_box->hide();
    m_showLater->setSingleShot(true);
    QObject::connect(m_showLater.get(), &QTimer::timeout, m_box.get(), &QProgressDialog::show);
    // The callback is looked up at each cancel, because Begin replaces it and End empties it.
    QObject::connect(m_box.get(), &QProgressDialog::canceled, m_box.get(), [this] {
        if (m_cancel)
            m_cancel();
    });
}

// Members are destroyed in reverse order, so the blocker goes while the box it points to still
// exists.
TDownloadProgressBox::~TDownloadProgressBox() = default;

void TDownloadProgressBox::Begin(std::function<void()> cancel)
{
    m_cancel = std::move(cancel);
    m_box->setLabelText(ProgressText(0, -1));
    // A range of 0 to 0 makes the bar a busy indicator until a total is known.
    m_box->setMaximum(0);
    m_showLater->start(300);
    // The window takes no input while a request waits; the login dialog between two requests
    // takes its own.
    m_blocker = std::make_unique<TInputBlocker>(m_box.get());
}

void TDownloadProgressBox::Advance(qint64 received, qint64 total)
{
    m_box->setLabelText(ProgressText(received, total));
    // Counts in units of 1024 bytes to fit an int. The extra unit keeps the bar short of full:
    // 10240 bytes give a maximum of 11 and end at 10.
    m_box->setMaximum(total > 0 ? int(std::min<qint64>(total / 1024 + 1, std::numeric_limits<int>::max())) : 0);
    if (total > 0)
        m_box->setValue(int(std::min<qint64>(received / 1024, m_box->maximum())));
}

void TDownloadProgressBox::End()
{
    m_blocker.reset();
    m_cancel = nullptr;
    // Without this, a request finished within 300 ms would still bring up the box afterwards.
    m_showLater->stop();
    m_box->hide();
}

namespace {

// The box of a post: what it does, a bar that runs while the answer is awaited, and no button.
class TPostBox : public QProgressDialog {
public:
    explicit TPostBox(QWidget* window) : QProgressDialog(window)
    {
        setObjectName(QStringLiteral("postProgress"));
        setWindowTitle(QApplication::applicationName());
        setLabelText(QStringLiteral("Az adatok küldése folyamatban…\nKérem, várjon!"));
        setCancelButton(nullptr);
        setRange(0, 0);
        setWindowModality(Qt::NonModal);
        setAutoReset(false);
        setAutoClose(false);
        setMinimumDuration(std::numeric_limits<int>::max());
        setWindowFlag(Qt::WindowStaysOnTopHint);
        hide();
    }
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

}  // namespace

TPostProgressBox::TPostProgressBox(QWidget* window)
    : m_box(std::make_unique<TPostBox>(window)), m_showLater(std::make_unique<QTimer>()), m_blocker(m_box.get())
{
    m_showLater->setSingleShot(true);
    QObject::connect(m_showLater.get(), &QTimer::timeout, m_box.get(), &QProgressDialog::show);
    m_showLater->start(300);
}

TPostProgressBox::~TPostProgressBox()
{
    m_showLater->stop();
    m_box->hide();
}

QString UntrustedCertificateLines(const transfer::CertificateProblem& problem)
{
    QStringList reasons;
    if (problem.unknownIssuer)
        reasons << QStringLiteral("a tanúsítvány kiadóját ez a gép nem ismeri");
    if (problem.expired)
        reasons << QStringLiteral("a tanúsítvány lejárt");
    if (problem.notYetValid)
        reasons << QStringLiteral("a tanúsítvány még nem érvényes (vagy a gép órája nem jár jól)");
    if (problem.otherName) {
        const QString names = OneLine(problem.names.mid(0, 3).join(QStringLiteral(", ")));
        reasons << (names.isEmpty() ? QStringLiteral("a tanúsítvány más névre szól")
                                    : QStringLiteral("a tanúsítvány más névre szól (%1)").arg(names));
    }
    for (const QString& other : problem.other.mid(0, 2))
        reasons << OneLine(other);
    // With no flag set and no other text, a general line keeps the list from being empty.
    if (reasons.isEmpty())
        reasons << QStringLiteral("a titkosított kapcsolat nem jött létre");
    QString lines = QStringLiteral("A központi szerver (%1) tanúsítványa nem megbízható:\r").arg(OneLine(problem.server));
    for (const QString& reason : reasons)
        lines += QStringLiteral(" - %1\r").arg(reason);
    lines += QStringLiteral(
        "A program ezért semmit nem küldött a szervernek.\r"
        "\r"
        "(Teendő: az iskola tanúsítványkiadójának tanúsítványát telepíteni kell a gép megbízható tanúsítványai közé;\r"
        "Windowson a „Megbízható legfelső szintű hitelesítésszolgáltatók” tárolóba,\r"
        "Debianon a /usr/local/share/ca-certificates mappába, majd: update-ca-certificates.\r"
        "Lejárt vagy más névre szóló tanúsítványnál a szerver rendszergazdája cserélje le a tanúsítványt.)");
    return lines;
}

}  // namespace korvex
