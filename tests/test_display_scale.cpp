// The window on a display of any scale (QT_SCALE_FACTOR): every text of every screen fits its
// control, and the diagram stays crisp. ctest runs this program at 100, 125, 150, 175 and 200 %;
// run by hand, it tests the scale it is given.

#include "shell/statistics_model.h"
#include "shell/uMain.h"
#include "shell/uSendDatas.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSpinBox>
#include <QTabWidget>
#include <QTableView>

using namespace korvex;

namespace {

// The texts of a control that do not fit the room its style gives them, one line each:
// "name "text": needs N px, has M px".
class CutTexts {
public:
    QStringList found;

    void check(const QWidget* control, const QString& text, QSize needs, QSize has)
    {
        if (needs.width() > has.width() || needs.height() > has.height())
            found << QStringLiteral("%1 \"%2\": needs %3 x %4 px, has %5 x %6 px")
                         .arg(control->objectName(), text)
                         .arg(needs.width())
                         .arg(needs.height())
                         .arg(has.width())
                         .arg(has.height());
    }

    // One line of text in the room of a control.
    void line(const QWidget* control, const QString& text, QRect room)
    {
        const QFontMetrics metrics = control->fontMetrics();
        check(control, text, QSize(metrics.horizontalAdvance(text), metrics.height()), room.size());
    }

    // Every control with a text under `root`, as it stands.
    void under(QWidget* root)
    {
        for (QWidget* control : root->findChildren<QWidget*>()) {
            control->ensurePolished();
            const QStyle* style = control->style();
            if (auto* box = qobject_cast<QCheckBox*>(control)) {
                QStyleOptionButton option;
                option.initFrom(box);
                option.text = box->text();
                line(box, box->text(), style->subElementRect(QStyle::SE_CheckBoxContents, &option, box));
            } else if (auto* radio = qobject_cast<QRadioButton*>(control)) {
                QStyleOptionButton option;
                option.initFrom(radio);
                option.text = radio->text();
                line(radio, radio->text(), style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio));
            } else if (auto* button = qobject_cast<QPushButton*>(control)) {
                QStyleOptionButton option;
                option.initFrom(button);
                option.text = button->text();
                line(button, button->text(), style->subElementRect(QStyle::SE_PushButtonContents, &option, button));
            } else if (auto* label = qobject_cast<QLabel*>(control)) {
                if (label->text().isEmpty())
                    continue;
                // The program's labels of several lines break them at "\r" (and wrap); a break at
                // the end draws nothing.
                QString text = QString(label->text()).replace(QLatin1Char('\r'), QLatin1Char('\n'));
                while (text.endsWith(QLatin1Char('\n')))
                    text.chop(1);
                const QRect room = label->contentsRect();
                const int flags = label->wordWrap() || text.contains(QLatin1Char('\n')) ? Qt::TextWordWrap : 0;
                const QRect needs = label->fontMetrics().boundingRect(QRect(room.topLeft(), QSize(room.width(), 100000)),
                                                                      flags | int(label->alignment()), text);
                check(label, label->text(), QSize(flags ? needs.width() : label->fontMetrics().horizontalAdvance(text),
                                                  needs.height()),
                      room.size());
            } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
                QStyleOptionGroupBox option;
                option.initFrom(group);
                option.text = group->title();
                option.subControls = QStyle::SC_GroupBoxLabel;
                const QRect title = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
                line(group, group->title(), QRect(title.topLeft(), QPoint(group->width() - 1, title.bottom())));
            } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
                QStyleOptionComboBox option;
                option.initFrom(combo);
                option.editable = combo->isEditable();
                const QRect field = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
                for (int i = 0; i < combo->count(); ++i)
                    line(combo, combo->itemText(i), field);
            } else if (auto* date = qobject_cast<QDateEdit*>(control)) {
                QStyleOptionSpinBox option;
                option.initFrom(date);
                option.buttonSymbols = date->buttonSymbols();
                option.subControls = QStyle::SC_SpinBoxEditField;
                const QRect field = style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, date);
                line(date, date->text(), field);
            } else if (auto* header = qobject_cast<QHeaderView*>(control)) {
                if (header->orientation() != Qt::Horizontal || header->isHidden())
                    continue;
                const int margins = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
                for (int section = 0; section < header->count(); ++section) {
                    const QString text = header->model()->headerData(section, Qt::Horizontal).toString();
                    line(header->parentWidget()->parentWidget(), text,
                         QRect(0, 0, header->sectionSize(section) - margins, header->height()));
                }
            }
        }
    }
};

}  // namespace

class TestDisplayScale : public QObject {
    Q_OBJECT

private:
    static void ExpectNoneCut(QWidget* root)
    {
        CutTexts cut;
        cut.under(root);
        QVERIFY2(cut.found.isEmpty(), qPrintable(cut.found.join(QLatin1Char('\n'))));
    }

private slots:
    void init() { m_folder.emplace(); }
    void cleanup() { m_folder.reset(); }

    void runsAtTheScaleAsked()
    {
        TfrmKORVEX w;
        ShowWindow(w);
        const qreal asked = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
        QCOMPARE(w.devicePixelRatioF(), asked);
        QCOMPARE(w.size(), QSize(800, 600));
        qInfo("display scale %g: the window has %d x %d pixels of the display", asked, qRound(800 * asked),
              qRound(600 * asked));
    }

    // Each screen as a user meets it, with the texts it shows then.
    void textsOfEveryScreenFit()
    {
        TfrmKORVEX w;
        ShowWindow(w);
        ExpectNoneCut(w.pKORVEX);
        ExpectNoneCut(w.frmSendDatas);

        // A practice run: the exercise, an answer typed, the score line after the time is up.
        QTest::mouseClick(w.btnSubtraction, Qt::LeftButton);
        QVERIFY(!w.pExercise->isHidden());
        PressKey(w, Qt::Key_1);
        PressKey(w, Qt::Key_8);
        ExpectNoneCut(w.pExercise);
        for (int tick = 0; tick < 62 && !w.pRelax->isVisible(); ++tick)
            w.timerKORVEXTimer();
        QVERIFY(w.pRelax->isVisible());
        ExpectNoneCut(w.pRelax);
        w.pRelaxClick();

        // The statistics with every filter control shown, then the settings.
        WriteFile(m_folder->file(QStringLiteral("korvex.dob")),
                  DatabaseRecord("v", "2021/2022", 3, "Kovács Ádám", "30,25,20,18,22,20,15,14,12,10"));
        TypeCommand(w, w.StatisticsPassword);
        QVERIFY(!w.pDataBase->isHidden());
        Choose(w.cbPupil, 1);
        w.cbClass->show();
        ExpectNoneCut(w.pDataBase);
        w.pDataBase->hide();
        w.pSetPass->show();
        ExpectNoneCut(w.pSetPass);
    }

    // The picture is the 790 x 500 one; on the display each of its pixels becomes whole pixels of
    // the display, black or white, never a grey between them.
    void diagramIsCrisp()
    {
        WriteFile(m_folder->file(QStringLiteral("korvex.dob")),
                  DatabaseRecord("v", "2021/2022", 2, "Kis Éva", "10,10,10,10,10,10,10,10,10,10") +
                      DatabaseRecord("v", "2021/2022", 3, "Nagy Ida", "18,18,14,14,14,14,14,14,13,13"));
        TfrmKORVEX w;
        ShowWindow(w);
        TypeCommand(w, w.StatisticsPassword);
        Choose(w.cbBasic, 3);  // "Iskola": bars with hatch, dotted lines, texts
        Choose(w.cbWhat, 1);
        QTest::mouseClick(w.btnFilter, Qt::LeftButton);
        w.pcStatistics->setCurrentWidget(w.tsDiagram);
        QCOMPARE(w.Picture.size(), QSize(790, 500));
        QCOMPARE(w.imgKORVEX->pixmap().toImage().convertToFormat(w.Picture.format()), w.Picture);

        const qreal ratio = w.devicePixelRatioF();
        const QImage shown = w.imgKORVEX->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), (QSizeF(790, 500) * ratio).toSize());
        int greys = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (const QRgb pixel = shown.pixel(x, y) & 0xFFFFFF; pixel != 0 && pixel != 0xFFFFFF)
                    ++greys;
        QCOMPARE(greys, 0);
        // Every pixel of the picture is there, at the middle of its block (the display's pixels of
        // the picture are its size times the scale, rounded).
        const qreal across = shown.width() / 790.0, down = shown.height() / 500.0;
        int wrong = 0;
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 790; ++x) {
                const QPoint middle(int((x + 0.5) * across), int((y + 0.5) * down));
                if ((shown.pixel(middle) & 0xFFFFFF) != (w.Picture.pixel(x, y) & 0xFFFFFF))
                    ++wrong;
            }
        QCOMPARE(wrong, 0);
        // At a whole scale each picture pixel is a square block of the display's pixels.
        if (const int whole = qRound(ratio); ratio == whole) {
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if ((shown.pixel(x, y) & 0xFFFFFF) != (w.Picture.pixel(x / whole, y / whole) & 0xFFFFFF))
                        ++wrong;
            QCOMPARE(wrong, 0);
        }
    }

private:
    std::optional<TempFolder> m_folder;
};

// Wine passes no QT_* variable to a Windows program: ctest gives the scale as KORVEX_SCALE_FACTOR
// too, taken before the application object exists.
const bool kScaleTaken = [] {
    if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR") && qEnvironmentVariableIsSet("KORVEX_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", qgetenv("KORVEX_SCALE_FACTOR"));
    return true;
}();

KORVEX_TEST_MAIN(TestDisplayScale)
#include "test_display_scale.moc"
