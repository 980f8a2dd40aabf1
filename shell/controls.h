#pragma once
// Small helpers for the program's controls.

#include <QDateEdit>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QValidator>

class QComboBox;
class QLineEdit;
class QWidget;

// A full-window panel with an optional caption in its middle and a click event. A panel with a
// caption takes the keyboard's focus when it shows: Return, Enter and Space act as a click on it,
// and a screen reader reads the caption as its name.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent, const QString& name, const QString& caption = {});
    QString caption() const { return m_caption; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_caption;
};

// A label that reports clicks (the school-year label).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A label whose text separates its lines by "\r", as the program's texts do; a screen reader reads
// them as lines too (InstallAccessibleLines).
class TLinesLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label that shows its picture crisp on a display of any scale: the picture is enlarged to the
// display's pixels without smoothing, so that each of its pixels becomes whole pixels of the display
// (a block of 2 x 2 at 200 %, blocks of 1 or 2 at 150 %), black and white staying black and white.
// pixmap() is the picture itself.
class TPictureLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_shown;  // the picture at the display's pixels
    qint64 m_shownKey = 0;
    qreal m_shownRatio = 0;
};

// A date picker that takes a date typed as a pupil writes it, "2016.03.05" or "2016. 03. 05.":
// after one click anywhere into the field the typing starts at the year; the digits fill the year,
// the month and the day in turn (a part moves on by itself once it is full); a typed dot or space
// moves on to the next part, unless the part just before moved on by itself; Left and Right, Tab
// and Shift+Tab move between the parts. A double click still picks the part under the mouse.
class TDatePicker : public QDateEdit {
    Q_OBJECT
public:
    explicit TDatePicker(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SelectPart(int index);
    // The last key ended a part (it moved on by itself, or was a separator): a separator that
    // follows belongs to it.
    bool m_partEnded = false;
};

namespace korvex {

// Makes a screen reader read a TLinesLabel's lines as lines, without the carriage returns.
void InstallAccessibleLines();

// Arial of the given pixel size, the font of every screen.
QFont Arial(int pixelSize, bool bold = false);
// A masked edit shows "*" for every character (not the platform's dot).
void UseStarMask(QLineEdit* edit);
// Names a control and places it: at its natural size when no width is given.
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

// A label in a font; with a width, its text is centred at the top of its box.
QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, int left, int top,
                  const QFont& font, int width = -1, int height = -1);

// The position of the item an editable combo box shows, or -1 when its text was typed over to
// something that is no item.
int ChosenIndex(const QComboBox* combo);

// Check boxes and radio buttons under `root` that are narrower than their style needs for the box
// or circle and the whole text get that width; their place stays. Positions and sizes are those of
// a 96-dpi screen: on a display of another scale, and in another style, a text may need a few more
// pixels.
void WidenForTexts(QWidget* root);

// Puts a window with its frame in the middle of the primary screen's free area.
void CentreOnScreen(QWidget* window);

// Refuses what a record field may not hold (see RecordFieldText) while the edit shows its text in
// clear; a masked edit holds a command word and takes anything.
class TRecordFieldValidator : public QValidator {
public:
    explicit TRecordFieldValidator(QLineEdit* edit);
    State validate(QString& input, int& pos) const override;

private:
    QLineEdit* m_edit;
};

}  // namespace korvex
