// The "Diagram" tab of the statistics: the picture painted from the filter result on every switch
// to the tab, and its print on the default printer. The gathering and the painting are the core's
// (diagrams/); the window owns the picture and the series and shows and prints them.

#include "common/error.h"
#include "diagrams/diagram.h"
#include "diagrams/filter_result_rows.h"
#include "diagrams/printing.h"
#include "shell/application.h"
#include "shell/controls.h"
#include "shell/messages.h"
#include "shell/statistics_model.h"
#include "shell/uMain.h"

#include <QComboBox>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTabWidget>
#include <QTableView>

using namespace korvex;

void TfrmKORVEX::BuildDiagramTab()
{
    Picture = NewDiagramPicture();
    imgKORVEX = Place(new TPictureLabel(tsDiagram), QStringLiteral("imgKORVEX"), 0, 1, kPictureWidth, kPictureHeight);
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
    const FilterResultRows rows(sgFilterRows->Table(), sgFilterRows->Rows());
    QString failure;
    {
        DiagramCanvas canvas(Picture);
        try {
            RepaintDiagram(canvas, Series, rows, CurrentDiagramChoices());
        } catch (const Error& error) {
            failure = error.text();  // the picture keeps what was drawn before, without its titles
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
        throw Error(NoDefaultPrinterMessage(QPrinterInfo::availablePrinterNames()));
    QPrinter printer(defaultPrinter, QPrinter::HighResolution);
    PrintDiagram(printer);
}

void TfrmKORVEX::PrintDiagram(QPrinter& printer)
{
    // The picture as last drawn, on one landscape page; printing does not paint it again. The job
    // names the program only: nothing of a pupil goes into print queues and their logs.
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setDocName(PrintJobName());
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(QStringLiteral("A nyomtatás nem indítható el: a nyomtató nem fogadta a munkát."));
    PrintPicture(painter, Picture, printer.pageRect(QPrinter::DevicePixel).size().toSize());
    if (!painter.end())
        throw Error(QStringLiteral("A nyomtatás nem fejeződött be: a nyomtató hibát jelzett."));
}
