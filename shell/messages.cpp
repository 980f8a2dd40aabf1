#include "shell/messages.h"

#include "shell/controls.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScreen>

namespace korvex {

namespace {

// The frame and title bar of a box where no window manager draws one: a window of its own just
// behind the box, a little larger, that follows the box's place and shows and hides with it.
constexpr int kFrameWidth = 3;
constexpr int kTitleHeight = 28;

class TBoxFrame : public QWidget {
public:
    explicit TBoxFrame(QWidget* box)
        : QWidget(box, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), m_box(box)
    {
        setObjectName(QStringLiteral("korvexBoxFrame"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(Arial(16, true));
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_box)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            // After the box has been placed and sized by its own show.
            m_box->removeEventFilter(this);
            QCoreApplication::sendEvent(m_box, event);
            m_box->installEventFilter(this);
            Follow();
            show();
            m_box->raise();
            return true;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowTitleChange:
            if (isVisible())
                Follow();
            break;
        case QEvent::WindowActivate:
            raise();
            m_box->raise();
            break;
        case QEvent::Hide:
            hide();
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor edge(40, 60, 100);
        painter.fillRect(rect(), edge);
        painter.setPen(Qt::white);
        painter.drawText(QRect(kFrameWidth + 8, 0, width() - 2 * kFrameWidth - 16, kTitleHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, m_box->windowTitle());
    }

private:
    void Follow()
    {
        setGeometry(m_box->geometry().adjusted(-kFrameWidth, -kTitleHeight, kFrameWidth, kFrameWidth));
        update();
    }

    QWidget* m_box;
};

// Gives every dialog a frame of its own as it first shows. The frame's filter, installed here,
// still sees this show: it lets the box's own show place and size the box, then follows it.
class TBoxFrames : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (qobject_cast<QDialog*>(widget) && widget->isWindow() &&
                !widget->findChild<QWidget*>(QStringLiteral("korvexBoxFrame"), Qt::FindDirectChildrenOnly))
                new TBoxFrame(widget);
        }
        return false;
    }
};

TBoxFrames* s_frames = nullptr;

}  // namespace

void PlaceNow(QWidget* box, const QWidget* about)
{
    const QRect control(about->mapToGlobal(QPoint(0, 0)), about->size());
    const QRect window = about->window()->geometry();
    const QScreen* screen = about->screen();
    const QRect room = screen ? screen->availableGeometry() : window;
    const QSize size = box->frameGeometry().size();
    // The space a frame of the program's own takes around the box, and a gap.
    const int above = (DrawsOwnBoxFrames() ? kTitleHeight : 0) + 12;
    const int below = (DrawsOwnBoxFrames() ? kFrameWidth : 0) + 12;
    int x = window.center().x() - size.width() / 2;
    x = qBound(room.left(), x, qMax(room.left(), room.right() + 1 - size.width()));
    int y = control.bottom() + 1 + above;
    if (y + size.height() + below > room.bottom() + 1)
        y = control.top() - below - size.height();
    y = qMax(room.top() + above, y);
    box->move(x, y);
}

namespace {

// Places a box beside a control once the box's own show has placed and sized it.
class TBeside : public QObject {
public:
    TBeside(QWidget* box, const QWidget* about) : QObject(box), m_box(box), m_about(about)
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_box || event->type() != QEvent::Show)
            return false;
        m_box->removeEventFilter(this);
        QCoreApplication::sendEvent(m_box, event);
        m_box->installEventFilter(this);
        if (m_about && m_about->isVisible())
            Place();
        return true;
    }

private:
    void Place() { PlaceNow(m_box, m_about); }

    QWidget* m_box;
    QPointer<const QWidget> m_about;
};

}  // namespace

void DrawOwnBoxFrames()
{
    if (s_frames)
        return;
    s_frames = new TBoxFrames;
    s_frames->setParent(qApp);
    qApp->installEventFilter(s_frames);
}

bool DrawsOwnBoxFrames()
{
    return s_frames != nullptr;
}

void PlaceBeside(QWidget* box, const QWidget* about)
{
    if (about)
        new TBeside(box, about);
}

void ShowMessage(QWidget* parent, const QString& text, const QWidget* about)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')), QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("korvexMessage"));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    PlaceBeside(&box, about);
    box.exec();
}

QString NoDefaultPrinterMessage(const QStringList& installedPrinters)
{
    if (installedPrinters.isEmpty())
        return QStringLiteral(
            "Nincs nyomtató beállítva ezen a gépen.\r"
            "\r"
            "Állítson be egy alapértelmezett nyomtatót, majd próbálja újra. A diagramot nem nyomtattuk ki.");
    // Printers "A" and "B" are listed as "A, B".
    return QStringLiteral(
               "Ezen a gépen nincs alapértelmezett nyomtató.\r"
               "\r"
               "Telepített nyomtatók: %1.\r"
               "Állítsa be valamelyiket alapértelmezettnek, majd próbálja újra. A diagramot nem nyomtattuk ki.")
        .arg(installedPrinters.join(QStringLiteral(", ")));
}

}  // namespace korvex
