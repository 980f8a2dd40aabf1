// The "Diagram" tab through the real window: the picture painted on the switch to the tab from the
// filter result and the filter choices, errors, and the print. The drawing rules themselves are
// tested pixel by pixel without a window in tests/core/test_diagrams.cpp.

#include "common/clock.h"
#include "diagrams/diagram.h"
#include "shell/messages.h"
#include "shell/statistics_model.h"
#include "shell/uMain.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QComboBox>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>

using namespace korvex;

namespace {

// A filter run as the user makes it: the kind, the class (for "Osztály" and "Évfolyam") and the survey.
void RunFilter(TfrmKORVEX& w, int basic, int what, int classIndex = -1)
{
    Choose(w.cbBasic, basic);
    if (classIndex >= 0)
        Choose(w.cbClass, classIndex);
    Choose(w.cbWhat, what);
    QTest::mouseClick(w.btnFilter, Qt::LeftButton);
}

bool Black(const QImage& picture, int x, int y)
{
    return picture.pixelColor(x, y) == QColor(Qt::black);
}

// A school's year at its end: class 2 with averages 145 and 107 (their mean 126), class 3 with 118;
// a beginning-of-year row beside them.
const QByteArray kSchool = DatabaseRecord("v", "2021/2022", 2, "Kis Éva", "10,10,10,10,10,10,10,10,10,10") +
                           DatabaseRecord("v", "2021/2022", 3, "Nagy Ida", "18,18,14,14,14,14,14,14,13,13") +
                           DatabaseRecord("v", "2021/2022", 2, "Kovács Ádám", "10,8,9,8,8,7,8,7,8,7") +
                           DatabaseRecord("e", "2021/2022", 2, "Tóth Béla", "10,8,9,8,8,7,8,7,8,7");

}  // namespace

class TestDiagramTab : public QObject {
    Q_OBJECT

private:
    void openStatistics(TfrmKORVEX& w, const TempFolder& folder, const QByteArray& database)
    {
        WriteFile(folder.file(QStringLiteral("korvex.dob")), database);
        ShowWindow(w);
        TypeCommand(w, QStringLiteral("7gulf"));
        QVERIFY(!w.pDataBase->isHidden());
    }

private slots:
    void init() { SetCurrentMoment(std::nullopt); }

    void controlsAndTheEmptyPicture()
    {
        TempFolder folder;
        TfrmKORVEX w;
        openStatistics(w, folder, kSchool);
        QCOMPARE(w.imgKORVEX->geometry(), QRect(0, 1, 790, 500));
        QCOMPARE(w.btnPrint->geometry(), QRect(377, 520, 110, 32));
        QCOMPARE(w.btnPrint->text(), QStringLiteral("Nyomtatás..."));
        QCOMPARE(w.Series.SlotCount, 0);

        // No filter run yet: frame, axes and texts, no slot.
        w.pcStatistics->setCurrentWidget(w.tsDiagram);
        QCOMPARE(w.Series.SlotCount, 0);
        QVERIFY(Black(w.Picture, 10, 10) && Black(w.Picture, 779, 499) && Black(w.Picture, 60, 450));
        QVERIFY(!Black(w.Picture, 103, 301));
        QCOMPARE(w.imgKORVEX->pixmap().toImage().convertToFormat(w.Picture.format()), w.Picture);
    }

    void schoolDiagramOnTheSwitch()
    {
        TempFolder folder;
        TfrmKORVEX w;
        openStatistics(w, folder, kSchool);
        RunFilter(w, 3, 1);  // "Iskola", "Év végi felmérés"
        QCOMPARE(w.sgFilterRows->rowCount(), 3);

        w.pcStatistics->setCurrentWidget(w.tsDiagram);
        QCOMPARE(w.Series.SlotCount, 8);
        QCOMPARE(w.Series.FirstSeries[0], 0);
        QCOMPARE(w.Series.FirstSeries[1], 126);
        QCOMPARE(w.Series.FirstSeries[2], 118);
        // The scale's top is 126: the dotted 100% line at 450 - 333.
        QVERIFY(Black(w.Picture, 53, 117) && Black(w.Picture, 56, 117) && !Black(w.Picture, 54, 117));

        // The picture is read again on every switch: a changed choice shows without a new filter.
        const QImage school = w.Picture;
        w.pcStatistics->setCurrentWidget(w.tsFilter);
        Choose(w.cbWhat, 0);  // bars of "Év eleji felmérés": the rows are the same, the titles not
        w.pcStatistics->setCurrentWidget(w.tsDiagram);
        QVERIFY(w.Picture != school);
    }

    void gradeLabelsWithoutAYearNumber()
    {
        TempFolder folder;
        TfrmKORVEX w;
        openStatistics(w, folder, kSchool);
        RunFilter(w, 2, 1, 1);  // "Évfolyam", "Év végi felmérés", "2. osztály"
        QCOMPARE(w.sgFilterRows->rowCount(), 2);

        ModalAnswerer answers;
        w.cbTerm->setEditText(QStringLiteral("tavaly"));
        w.pcStatistics->setCurrentWidget(w.tsDiagram);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 1; }));
        // What was drawn before the labels stays: the frame and the bars; the titles were not drawn.
        QVERIFY(Black(w.Picture, 10, 10));
        QCOMPARE(w.imgKORVEX->pixmap().toImage().convertToFormat(w.Picture.format()), w.Picture);
    }

    void printsTheLastPictureOnALandscapePage()
    {
        TempFolder folder;
        TfrmKORVEX w;
        openStatistics(w, folder, kSchool);
        RunFilter(w, 3, 1);
        w.pcStatistics->setCurrentWidget(w.tsDiagram);
        const QImage drawn = w.Picture;

        QStringList files;
        for (const char* name : {"first.pdf", "second.pdf"}) {
            QPrinter printer(QPrinter::ScreenResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(folder.file(QLatin1String(name)));
            w.PrintDiagram(printer);
            QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Landscape);
            // The job names the program, for print queues and PDF printers.
            QCOMPARE(printer.docName(), QStringLiteral("KORVEX"));
            files << printer.outputFileName();
        }
        // Printing does not paint the picture again.
        QCOMPARE(w.Picture, drawn);
        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        if (pdftoppm.isEmpty())
            QSKIP("pdftoppm (poppler-utils) is not installed: the pages are not rasterised");
        QProcess pdfinfo;
        pdfinfo.start(QStandardPaths::findExecutable(QStringLiteral("pdfinfo")), {files[0]});
        QVERIFY(pdfinfo.waitForFinished());
        QVERIFY2(QString::fromUtf8(pdfinfo.readAllStandardOutput())
                     .contains(QStringLiteral("Title:           KORVEX\n")),
                 "the PDF's title is the job's name");
        QList<QImage> pages;
        for (const QString& file : files) {
            QProcess::execute(pdftoppm, {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), file, file});
            pages << QImage(file + QStringLiteral(".png"));
        }
        QVERIFY(!pages[0].isNull());
        QVERIFY(pages[0].width() > pages[0].height());
        QCOMPARE(pages[0], pages[1]);
    }

    // A pupil's diagram names the pupil in its titles; its print job names the program only, and
    // the printed file (what a PDF printer or a print server keeps) holds nothing of the pupil.
    void aPupilsPrintJobNamesNoPupil()
    {
        TempFolder folder;
        TfrmKORVEX w;
        openStatistics(w, folder, kSchool);
        w.sgTests->selectRow(2);  // Kovács Ádám
        Choose(w.cbBasic, 0);     // "Tanuló"
        Choose(w.cbPupil, 0);     // "Kiválasztott tanuló"
        Choose(w.cbWhat, 1);
        QTest::mouseClick(w.btnFilter, Qt::LeftButton);
        QCOMPARE(w.sgFilterRows->rowCount(), 1);
        w.pcStatistics->setCurrentWidget(w.tsDiagram);
        QVERIFY(w.Series.SlotCount > 0);

        QPrinter printer(QPrinter::ScreenResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(folder.file(QStringLiteral("pupil.pdf")));
        w.PrintDiagram(printer);
        QCOMPARE(printer.docName(), QStringLiteral("KORVEX"));
        const QByteArray pdf = ReadFile(printer.outputFileName());
        QVERIFY(!pdf.isEmpty());
        // The document's title as the PDF writer stores text: UTF-16 with its byte order mark.
        auto utf16 = [](const QString& text) {
            QByteArray bytes;
            for (QChar c : text)
                bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
            return bytes;
        };
        QVERIFY(pdf.contains(QByteArray("\xFE\xFF") + utf16(QStringLiteral("KORVEX"))));
        for (const QString& piece : {QStringLiteral("Kovács"), QStringLiteral("Ádám"), QStringLiteral("2. osztály")}) {
            QVERIFY2(!pdf.contains(piece.toUtf8()) && !pdf.contains(utf16(piece)), qPrintable(piece));
            QVERIFY2(!pdf.contains(piece.toLatin1()), qPrintable(piece));
        }
    }

    // Printers installed but none of them the default is told as such.
    void printerMessages_data()
    {
        QTest::addColumn<QStringList>("printers");
        QTest::addColumn<QString>("message");
        QTest::newRow("none installed") << QStringList()
                                        << "Nincs nyomtató beállítva ezen a gépen.\r\rÁllítson be egy alapértelmezett "
                                           "nyomtatót, majd próbálja újra. A diagramot nem nyomtattuk ki.";
        QTest::newRow("one, not the default")
            << QStringList{"PDF"}
            << "Ezen a gépen nincs alapértelmezett nyomtató.\r\rTelepített nyomtatók: PDF.\rÁllítsa be valamelyiket "
               "alapértelmezettnek, majd próbálja újra. A diagramot nem nyomtattuk ki.";
        QTest::newRow("two") << QStringList{"PDF", "Tanári_HP"}
                             << "Ezen a gépen nincs alapértelmezett nyomtató.\r\rTelepített nyomtatók: PDF, Tanári_HP.\r"
                                "Állítsa be valamelyiket alapértelmezettnek, majd próbálja újra. A diagramot nem "
                                "nyomtattuk ki.";
    }
    void printerMessages()
    {
        QFETCH(QStringList, printers);
        QFETCH(QString, message);
        QCOMPARE(NoDefaultPrinterMessage(printers), message);
    }

    void noPrinterIsAClearMessage()
    {
        if (!QPrinterInfo::defaultPrinter().isNull())
            QSKIP("this machine has a default printer: a click would print a real page");
        TempFolder folder;
        TfrmKORVEX w;
        openStatistics(w, folder, kSchool);
        w.pcStatistics->setCurrentWidget(w.tsDiagram);
        ModalAnswerer answers;
        QTest::mouseClick(w.btnPrint, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 1; }));
        const QString expected = NoDefaultPrinterMessage(QPrinterInfo::availablePrinterNames()).replace(u'\r', u'\n');
        QCOMPARE(answers.messages[0], expected);
    }
};

KORVEX_TEST_MAIN(TestDiagramTab)
#include "test_diagram_tab.moc"
