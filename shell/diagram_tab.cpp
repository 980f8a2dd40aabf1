// The "Diagram" tab of the statistics: the picture painted from the filter result on every switch
// to the tab, and its print on the default printer. The gathering and the painting are the core's
// (diagrams/); the window owns the picture and the series and shows and prints them.

#include "common/error.h"
#include "diagrams/diagram.h"
#include "diagrams/printing.h"
#include "shell/application.h"
#include "shell/controls.h"
#include "shell/statistics_model.h"
#include "shell/uMain.h"

#include <QComboBox>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTabWidget>
#include <QTableView>

using namespace korvex;

namespace {

// The filter result as the diagram reads it: the grid's texts, and the numbers straight from the
// table behind them, which already passed the checks of loading.
class TFilterResultRows : public DiagramRows {
public:
    explicit TFilterResultRows(const TStatisticsModel& model) : m_model(model), m_table(model.Table()) {}

    int rowCount() const override { return m_model.rowCount(); }
    QString cell(int row, int column) const override { return m_model.Cell(row, column); }

    SurveyKind surveyKind(int row) const override
    {
        const std::optional<int> r = m_model.TableRow(row);
        if (!r)
            return DiagramRows::surveyKind(row);
        return m_table.isEndOfYear(*r) ? SurveyKind::EndOfYear : SurveyKind::StartOfYear;
    }
    int classNumber(int row) const override
    {
        const std::optional<int> r = m_model.TableRow(row);
        return r ? m_table.classNo(*r) : DiagramRows::classNumber(row);
    }
    int percentage(int row) const override
    {
        const std::optional<int> r = m_model.TableRow(row);
        return r ? m_table.average(*r) : DiagramRows::percentage(row);
    }
    int operationPercent(int row, int operation) const override
    {
        const std::optional<int> r = m_model.TableRow(row);
        return r ? m_table.operationPercent(*r, operation) : DiagramRows::operationPercent(row, operation);
    }
    bool sameText(int row, int otherRow, int column) const override
    {
        const std::optional<int> a = m_model.TableRow(row), b = m_model.TableRow(otherRow);
        if (!a || !b)
            return DiagramRows::sameText(row, otherRow, column);
        // Equal texts share one number in the table.
        switch (column) {
        case colYear: return m_table.yearId(*a) == m_table.yearId(*b);
        case colName: return m_table.nameId(*a) == m_table.nameId(*b);
        case colClass: return m_table.classTextId(*a) == m_table.classTextId(*b);
        default: return DiagramRows::sameText(row, otherRow, column);
        }
    }

private:
    const TStatisticsModel& m_model;
    const StatisticsTable& m_table;
};

const QString kNoPrinter = QStringLiteral(
    "Nincs nyomtató beállítva ezen a gépen.\r"
    "\r"
    "Állítson be egy alapértelmezett nyomtatót, majd próbálja újra. A diagramot nem nyomtattuk ki.");

}  // namespace

void TfrmKORVEX::BuildDiagramTab()
{
    Picture = NewDiagramPicture();
    imgKORVEX = Place(new QLabel(tsDiagram), QStringLiteral("imgKORVEX"), 0, 1, kPictureWidth, kPictureHeight);
    imgKORVEX->setPixmap(QPixmap::fromImage(Picture));
    btnPrint = Place(new QPushButton(QStringLiteral("Nyomtatás..."), tsDiagram), QStringLiteral("btnPrint"), 377, 520,
                     110, 32);
    connect(pcStatistics, &QTabWidget::currentChanged, this, &TfrmKORVEX::pcStatisticsChange);
    connect(btnPrint, &QPushButton::clicked, this, &TfrmKORVEX::btnPrintClick);
}

DiagramChoices TfrmKORVEX::CurrentDiagramChoices() const
{
    DiagramChoices choices;
    choices.basic = ChosenIndex(cbBasic);
    choices.pupil = ChosenIndex(cbPupil);
    choices.what = ChosenIndex(cbWhat);
    choices.whatText = cbWhat->currentText();
    choices.classIndex = ChosenIndex(cbClass);
    choices.classText = cbClass->currentText();
    choices.termText = cbTerm->currentText();
    choices.fNameText = eFName->text();
    const QModelIndex current = sgFilter->currentIndex();
    choices.currentRow = current.isValid() ? current.row() : 0;
    return choices;
}

void TfrmKORVEX::pcStatisticsChange()
{
    if (pcStatistics->currentWidget() != tsDiagram)
        return;
    const TFilterResultRows rows(*sgFilterRows);
    QString failure;
    {
        DiagramCanvas canvas(Picture);
        try {
            RepaintDiagram(canvas, Series, rows, CurrentDiagramChoices());
        } catch (const Error& error) {
            failure = error.text();  // the picture keeps what was drawn before
        }
    }
    imgKORVEX->setPixmap(QPixmap::fromImage(Picture));
    if (!failure.isEmpty())
        TKorvexApplication::ReportError(failure);
}

void TfrmKORVEX::btnPrintClick()
{
    const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
    if (defaultPrinter.isNull())
        throw Error(kNoPrinter);
    QPrinter printer(defaultPrinter, QPrinter::HighResolution);
    PrintDiagram(printer);
}

void TfrmKORVEX::PrintDiagram(QPrinter& printer)
{
    // The picture as last drawn, on one landscape page; printing does not paint it again.
    printer.setPageOrientation(QPageLayout::Landscape);
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(QStringLiteral("A nyomtatás nem indítható el: a nyomtató nem fogadta a munkát."));
    PrintPicture(painter, Picture, printer.pageRect(QPrinter::DevicePixel).size().toSize());
    if (!painter.end())
        throw Error(QStringLiteral("A nyomtatás nem fejeződött be: a nyomtató hibát jelzett."));
}
