/*
 * Supplies the widgets and layout helpers the windows are built from. Panels and labels turn mouse
 * and key events into clicked signals or paint their own content, and the date field steers the
 * typing from part to part. The lines label is also given a text for screen readers, through a
 * factory that must be installed before Qt first asks about such a label. The free functions
 * create, widen and centre widgets, and the validator ties the entry fields to the rule for record
 * texts.
 */
#include "shell/controls.h"

#include "results/record.h"

#include <QAccessibleWidget>
#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>

TPanel::TPanel(QWidget* parent, const QString& name, const QString& caption)
    : QFrame(parent), m_caption(caption)
{
    setObjectName(name);
    setFont(korvex::Arial(16));
    setGeometry(0, 0, 800, 600);
    // The caption decides how a panel behaves: with one it takes the focus, answers keys and draws
    // the text, while without one it is a plain container.
    if (!caption.isEmpty()) {
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(caption);
    }
    hide();
}

void TPanel::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // The keypad flag is masked out because the Enter key of the number pad carries it; with Ctrl,
    // Alt or Shift held the key goes to the base class.
    if (!m_caption.isEmpty() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        // A key held down from the run before does not skip the panel.
        if (!event->isAutoRepeat())
            emit clicked();
        // A repeated key is accepted too, though it emits nothing, so that it does not travel on
        // to the parent widget.
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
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
    // The widget that got the press also gets the release, wherever the pointer is by then, so
    // moving off the panel before letting go cancels the click.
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
    // The texts mark their line breaks with a carriage return, as BreakAfterFifthComma does, and
    // they are turned into line feeds for drawing only; text() keeps the original.
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap,
                     QString(text()).replace(QLatin1Char('\r'), QLatin1Char('\n')));
}

void TPictureLabel::paintEvent(QPaintEvent*)
{
    const QPixmap picture = pixmap();
    if (picture.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    // The enlarged copy is made again only when the picture or the screen's scale changes, for
    // instance when the window moves to another monitor.
    if (picture.cacheKey() != m_shownKey || ratio != m_shownRatio) {
        // At a scale of 1.5 a picture of 100 by 80 becomes 150 by 120 display pixels.
        const QSize pixels = (QSizeF(picture.size()) * ratio).toSize();
        // Each display pixel takes the picture pixel under its middle.
        m_shown = QImage(pixels, QImage::Format_RGB32);
        QPainter enlarge(&m_shown);
        enlarge.setRenderHint(QPainter::SmoothPixmapTransform, false);
        enlarge.drawPixmap(m_shown.rect(), picture);
        enlarge.end();
        // Set only after the painting: before it, the painter would work in scaled coordinates and
        // m_shown.rect() would no longer match the image's pixels. With the ratio set, the image
        // is drawn below at the picture's nominal size, one image pixel to one display pixel.
        m_shown.setDevicePixelRatio(ratio);
        m_shownKey = picture.cacheKey();
        m_shownRatio = ratio;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QPointF(0, 0), m_shown);
}

TDatePicker::TDatePicker(QWidget* parent) : QDateEdit(parent)
{
    // Clicks land on the inner line edit, not on the date field itself, so they can only be seen
    // through a filter.
    if (QLineEdit* edit = lineEdit())
        edit->installEventFilter(this);
}

void TDatePicker::SelectPart(int index)
{
    setCurrentSectionIndex(index);
    setSelectedSection(sectionAt(index));
}

bool TDatePicker::eventFilter(QObject* watched, QEvent* event)
{
    // A click (not a drag that selected some text, not a double click) starts the date anew at
    // the year.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The base class handles the release first, and its answer is returned unchanged, so the
        // added selection does not alter how the event is passed on.
        const bool result = QDateEdit::eventFilter(watched, event);
        if (!lineEdit()->hasSelectedText()) {
            SelectPart(0);
            m_partEnded = false;
        }
        return result;
    }
    return QDateEdit::eventFilter(watched, event);
}

// m_partEnded remembers that the current part was entered by finishing the one before, so a
// separator typed next is swallowed. If the fourth digit of "2012" moves the field on to the
// month, the dot after it does not skip the month; and after a month typed as "3", dot and space
// together move only one part.
void TDatePicker::keyPressEvent(QKeyEvent* event)
{
    const int part = currentSectionIndex();
    const bool plain = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    const QString text = event->text();
    if (plain && text.size() == 1 && QStringLiteral(". -/,").contains(text)) {
        if (part + 1 >= sectionCount())
            interpretText();  // the last part ends: a day of one digit, as typed, is the day
        else if (!m_partEnded)
            SelectPart(part + 1);
        m_partEnded = true;
        event->accept();
        return;
    }
    if (plain && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        const int next = part + (event->key() == Qt::Key_Left ? -1 : 1);
        // The step is held within the parts, so an arrow at either end selects the same part
        // again.
        SelectPart(qBound(0, next, sectionCount() - 1));
        m_partEnded = false;
        event->accept();
        return;
    }
    QDateEdit::keyPressEvent(event);
    // The part number was taken before the base class saw the key, so a difference means that this
    // digit filled its part and moved the field on.
    m_partEnded = currentSectionIndex() != part && text.size() == 1 && text.at(0).isDigit();
}

namespace korvex {

namespace {

class TLinesLabelAccessible : public QAccessibleWidget {
public:
    explicit TLinesLabelAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        // An accessible name set explicitly wins; otherwise the label's text serves, with real
        // line feeds and without empty lines at its end.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            QString lines = static_cast<const QLabel*>(widget())->text();
            lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            while (lines.endsWith(QLatin1Char('\n')))
                lines.chop(1);
            return lines;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* AccessibleLines(const QString& className, QObject* object)
{
    if (className == QLatin1String("TLinesLabel") && object && object->isWidgetType())
        return new TLinesLabelAccessible(static_cast<QWidget*>(object));
    // A null answer tells Qt that this factory does not serve the class, and it goes on looking
    // elsewhere.
    return nullptr;
}

}  // namespace

void InstallAccessibleLines()
{
    QAccessible::installFactory(AccessibleLines);
}

QFont Arial(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void UseStarMask(QLineEdit* edit)
{
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, int left, int top,
                  const QFont& font, int width, int height)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // A negative width means that no width was given: the label keeps its default alignment, since
    // there is nothing to centre within.
    if (width >= 0)
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return Place(label, name, left, top, width, height);
}

int ChosenIndex(const QComboBox* combo)
{
    // The index is looked up from the text shown, not taken from currentIndex(). It is -1 when no
    // entry has exactly that text, and the first match when several do.
    return combo->findText(combo->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// Widgets only grow here, never shrink. Texts and fonts must be set before the call, because the
// widths are measured from them.
void WidenForTexts(QWidget* root)
{
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!qobject_cast<QCheckBox*>(button) && !qobject_cast<QRadioButton*>(button))
            continue;
        if (const int needs = button->sizeHint().width(); needs > button->width())
            button->resize(needs, button->height());
    }
    // A centred one-line label grows to both sides alike, so that its text stays centred where it
    // was (fonts of the same name differ by a few pixels between systems).
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->wordWrap() || !(label->alignment() & Qt::AlignHCenter) || label->text().contains(QLatin1Char('\n')))
            continue;
        const int needs = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin() + 2;
        if (needs > label->width()) {
            // A label 100 wide that needs 107 gets 7 more and moves 3 to the left.
            const int extra = needs - label->width();
            label->setGeometry(label->x() - extra / 2, label->y(), needs, label->height());
        }
    }
}

void CentreOnScreen(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The window with its frame, where the window system has told the frame (once the window is
    // made); its caption is never above the free area.
    const QRect area = screen->availableGeometry();
    // In a free area of 1920 by 1040 at the origin, a window of 800 by 600 goes to 560, 220. For a
    // window larger than the area the difference turns negative, and the maximum below keeps its
    // top left corner in view.
    const QPoint topLeft = area.center() - QRect(QPoint(), window->frameGeometry().size()).center();
    window->move(QPoint(std::max(topLeft.x(), area.left()), std::max(topLeft.y(), area.top())));
}

TRecordFieldValidator::TRecordFieldValidator(QLineEdit* edit) : QValidator(edit), m_edit(edit) {}

QValidator::State TRecordFieldValidator::validate(QString& input, int&) const
{
    // Masked fields hold command words, which are not bound by the rule for records.
    if (m_edit->echoMode() != QLineEdit::Normal)
        return Acceptable;
    // The input is compared, not cleaned: an edit that brings in one forbidden character is
    // refused whole, a pasted text included.
    return RecordFieldText(input) == input ? Acceptable : Invalid;
}

}  // namespace korvex
