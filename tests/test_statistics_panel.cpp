// The statistics panel through the real window: the command word, the database table, the school
// years, the filter tab's controls, a filter run and the CSV export. The computations behind them
// are tested without a window in tests/core/test_statistics.cpp.

#include "common/clock.h"
#include "common/codepage.h"
#include "common/error.h"
#include "shell/statistics_model.h"
#include "shell/uMain.h"
#include "statistics/kept_table.h"
#include "tests/support/reference_statistics.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTabWidget>
#include <QTableView>
#include <QThreadPool>

using namespace korvex;

namespace {

QByteArray Record(const char* kind, const char* year, int classNo, const QString& name, const char* counts)
{
    return QStringLiteral("%1,%2,%3,%4,2012.05.03.,7%5,%6\r\n")
        .arg(QLatin1String(kind), QLatin1String(year))
        .arg(classNo)
        .arg(name)
        .arg(classNo * 1111111111LL)
        .arg(QLatin1String(counts))
        .toUtf8();
}

QStringList RowCells(const TStatisticsModel* model, int row)
{
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column)
        cells << model->data(model->index(row, column)).toString();
    return cells;
}

QStringList Column(const TStatisticsModel* model, int column)
{
    QStringList cells;
    for (int row = 0; row < model->rowCount(); ++row)
        cells << model->data(model->index(row, column)).toString();
    return cells;
}


bool Shown(const TfrmKORVEX& w, const char* name)
{
    auto* control = w.findChild<QWidget*>(QLatin1String(name));
    return control && !control->isHidden();
}

// Stands in for the system's opening of folders.
class FolderOpener : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

// Counts the paint events of a widget that arrive while a modal box is open.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int duringBox = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && QApplication::activeModalWidget())
            ++duringBox;
        return false;
    }
};

// What a window shows after the statistics command word: every cell of `sgTests`, the school
// years and the one chosen, the bad lines' message, and the rows, diagram series and picture of
// five filters.
struct WindowShows {
    QList<QStringList> tests, filters;
    QStringList terms, series;
    QList<QImage> pictures;
    QString message;
};
WindowShows OpenInWindow()
{
    WindowShows shown;
    TfrmKORVEX w;
    try {
        w.LoadStatistics();
    } catch (const Error& e) {
        shown.message = e.text();
    }
    for (int row = 0; row < w.sgTestsRows->rowCount(); ++row)
        shown.tests << RowCells(w.sgTestsRows, row);
    for (int i = 0; i < w.cbTerm->count(); ++i)
        shown.terms << w.cbTerm->itemText(i);
    shown.terms << w.cbTerm->currentText();
    for (const auto& [basic, what] : {std::pair{1, 2}, {1, 3}, {2, 1}, {3, 2}, {0, 2}}) {
        Choose(w.cbBasic, basic);
        Choose(w.cbPupil, 2);
        Choose(w.cbClass, 3);
        Choose(w.cbFClass, 0);
        Choose(w.cbWhat, what);
        QTest::mouseClick(w.btnFilter, Qt::LeftButton);
        for (int row = 0; row < w.sgFilterRows->rowCount(); ++row)
            shown.filters << RowCells(w.sgFilterRows, row);
        w.pcStatistics->setCurrentWidget(w.tsDiagram);
        QStringList series;
        for (int slot = 0; slot < w.Series.SlotCount; ++slot)
            series << QStringLiteral("%1/%2").arg(w.Series.FirstSeries[slot]).arg(w.Series.SecondSeries[slot]);
        shown.series << series.join(u' ');
        shown.pictures << w.Picture;
        w.pcStatistics->setCurrentWidget(w.tsFilter);
    }
    return shown;
}

// What two windows showed differently, or an empty text.
QString Difference(const WindowShows& a, const WindowShows& b)
{
    const std::pair<bool, const char*> parts[] = {
        {a.tests == b.tests, "the cells of sgTests"}, {a.terms == b.terms, "the school years"},
        {a.message == b.message, "the message"},      {a.filters == b.filters, "the filters' rows"},
        {a.series == b.series, "the diagram's series"}, {a.pictures == b.pictures, "the diagram's picture"}};
    QStringList differ;
    for (const auto& [same, what] : parts) {
        if (!same)
            differ << QString::fromLatin1(what);
    }
    return differ.join(QStringLiteral(", "));
}

}  // namespace

class TestStatisticsPanel : public QObject {
    Q_OBJECT

private slots:
    void init() { SetCurrentMoment(std::nullopt); }

    void commandWordOpensTheTable()
    {
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.dob")),
                  Record("v", "2021/2022", 3, QStringLiteral("Kovács Ádám"), "30,25,20,18,22,20,15,14,12,10") +
                      "\r\n" + "short line\r\n" +
                      Record("e", "2021/2022", 1, QStringLiteral("Kis Éva"), "10,8,9,8,8,7,0,0,0,0"));
        TfrmKORVEX w;
        ShowWindow(w);
        TypeCommand(w, QStringLiteral("7gulf"));

        QCOMPARE(w.lMode->text(), QStringLiteral("STATISZTIKA"));
        QVERIFY(w.pKORVEX->isHidden());
        QVERIFY(!w.pDataBase->isHidden());
        QVERIFY(!w.StaysOnTop());
        // The masked fields keep what was typed.
        QCOMPARE(w.eName->text(), QStringLiteral("tovak"));
        QCOMPARE(w.eEducationID->text(), QStringLiteral("7gulf"));
        QCOMPARE(w.eName->echoMode(), QLineEdit::Password);
        // The filter tab shows first; the three tabs in order.
        QCOMPARE(w.pcStatistics->currentWidget(), w.tsFilter);
        QCOMPARE(w.pcStatistics->tabText(0), QStringLiteral("Tesztek"));
        QCOMPARE(w.pcStatistics->tabText(1), QStringLiteral("Szűrés"));
        QCOMPARE(w.pcStatistics->tabText(2), QStringLiteral("Diagram"));

        QCOMPARE(w.sgTestsRows->rowCount(), 2);
        QCOMPARE(RowCells(w.sgTestsRows, 0),
                 QStringList({"1", "Év végi", "2021/2022", "3", "2012.05.03.", "73333333333", "Kovács Ádám",
                              "30/25=167%", "20/18=150%", "22/20=167%", "15/14=117%", "12/10=91%", "138"}));
        QCOMPARE(RowCells(w.sgTestsRows, 1).mid(0, 2), QStringList({"2", "Év eleji"}));
        QCOMPARE(RowCells(w.sgTestsRows, 1).mid(10), QStringList({"0/0=0%", "0/0=0%", "178"}));

        // Both grids: the header texts and the column widths, which the user may change.
        const QStringList headers = {"#", "Felmérés", "Év", "Osztály", "Születés", "Azonosító", "Név",
                                     "Összeadás", "Kivonás", "Pótlás", "Szorzás", "Bennfoglalás", "%"};
        const QList<int> widths = {60, 80, 100, 80, 100, 120, 160, 110, 110, 110, 110, 110, 60};
        for (QTableView* grid : {w.sgTests, w.sgFilter}) {
            for (int column = 0; column < 13; ++column) {
                QCOMPARE(grid->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
                QCOMPARE(grid->columnWidth(column), widths[column]);
            }
            QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
            QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        }
        QCOMPARE(w.sgFilterRows->rowCount(), 1);
        QCOMPARE(w.cbTerm->count(), 1);
        QCOMPARE(w.cbTerm->currentText(), QStringLiteral("2021/2022"));
    }

    void schoolYearsOverTwoLoadsAndBadLines()
    {
        TempFolder folder;
        const QString path = folder.file(QStringLiteral("korvex.dob"));
        WriteFile(path, Record("e", "2020/2021", 2, QStringLiteral("Kis Éva"), "10,8,9,8,8,7,5,5,5,5") +
                            Record("e", "2021/2022", 3, QStringLiteral("Kis Éva"), "10,8,9,8,8,7,5,5,5,5"));
        TfrmKORVEX w;
        w.LoadStatistics();
        // Two bad lines between good ones: one message, and the good lines all stay.
        WriteFile(path, Record("e", "2021/2022", 3, QStringLiteral("Nagy Ida"), "10,8,9,8,8,7,5,5,5,5") +
                            "e,2022/2023,9,Rossz Osztály,2012.05.03.,1,1,1,1,1,1,1,1,1,1,1\r\n" +
                            "e,2022/2023,3,Kevés Mező,2012.05.03.,1,1,1,1,1,1,1,1,1\r\n" +
                            Record("v", "2019/2020", 1, QStringLiteral("Kis Éva"), "10,8,9,8,8,7,5,5,5,5"));
        QString error;
        try {
            w.LoadStatistics();
        } catch (const Error& e) {
            error = e.text();
        }
        QVERIFY2(error.contains(QLatin1String("2")) && error.contains(QLatin1String("korvex.dob")), qPrintable(error));
        QCOMPARE(Column(w.sgTestsRows, 0), QStringList({"1", "2"}));
        QCOMPARE(Column(w.sgTestsRows, 6), QStringList({"Nagy Ida", "Kis Éva"}));
        // The list keeps the years of the first load and adds new ones in order; the last is chosen.
        QStringList terms;
        for (int i = 0; i < w.cbTerm->count(); ++i)
            terms << w.cbTerm->itemText(i);
        QCOMPARE(terms, QStringList({"2020/2021", "2021/2022", "2019/2020"}));
        QCOMPARE(w.cbTerm->currentIndex(), 2);
    }

    void missingDatabaseAfterAFailedDownload()
    {
        TempFolder folder;
        TfrmKORVEX w;
        w.ServerURL = QStringLiteral("http://127.0.0.1:1/");
        ModalAnswerer answers;
        w.LoadStatistics();
        QCOMPARE(answers.messages.size(), 1);
        QVERIFY2(answers.messages[0].startsWith(QStringLiteral("Az adatokat nem tudtuk letölteni.")), qPrintable(answers.messages[0]));
        QCOMPARE(w.sgTestsRows->rowCount(), 0);
        QCOMPARE(w.cbTerm->count(), 0);
    }

    void startValuesAndVisibility()
    {
        for (const auto& [day, what] : {std::pair{QDate(2025, 6, 30), 1}, std::pair{QDate(2025, 7, 1), 0}}) {
            SetCurrentMoment(QDateTime(day, QTime(8, 0)));
            TempFolder folder;
            TfrmKORVEX w;
            QCOMPARE(w.cbWhat->currentIndex(), what);
            QCOMPARE(w.cbBasic->currentText(), QStringLiteral("Tanuló"));
            QCOMPARE(w.cbPupil->currentText(), QStringLiteral("Kiválasztott tanuló"));
            QCOMPARE(w.cbClass->currentText(), QStringLiteral("4. osztály"));
            QCOMPARE(w.cbFClass->currentText(), QStringLiteral("4."));
            QCOMPARE(w.dtpBirthDate->date(), day);
        }
        SetCurrentMoment(std::nullopt);

        TempFolder folder;
        TfrmKORVEX w;
        const char* pupil[] = {"cbFName", "eFName", "cbPClass", "cbFClass", "cbFBirthDate", "dtpBirthDate",
                               "cbFEducationID", "eFEducationID"};
        const char* term[] = {"cbTerm", "lWhat", "cbWhat"};
        auto expect = [&](bool pupilShown, bool termShown, bool pupilBox, bool classBox) {
            for (const char* name : pupil)
                QVERIFY2(Shown(w, name) == pupilShown, name);
            for (const char* name : term)
                QVERIFY2(Shown(w, name) == termShown, name);
            QCOMPARE(Shown(w, "cbPupil"), pupilBox);
            QCOMPARE(Shown(w, "cbClass"), classBox);
            for (const char* name : {"Label6", "cbBasic", "btnFilter", "btnCSV", "sgFilter"})
                QVERIFY2(Shown(w, name), name);
        };
        expect(false, false, true, false);
        QCOMPARE(w.cbBasic->geometry(), QRect(106, 10, 145, 26));
        QCOMPARE(w.sgFilter->geometry(), QRect(0, 115, 790, 450));
        QCOMPARE(w.btnFilter->text(), QStringLiteral("Szűrés..."));

        Choose(w.cbPupil, 1);  // "Konkrét tanuló"
        expect(true, true, true, false);
        Choose(w.cbBasic, 1);  // "Osztály"
        expect(false, true, false, true);
        Choose(w.cbBasic, 3);  // "Iskola"
        expect(false, true, false, false);
        Choose(w.cbBasic, 0);  // "Tanuló" with "Konkrét tanuló" still chosen
        expect(true, true, true, false);
        Choose(w.cbPupil, 0);  // "Kiválasztott tanuló"
        expect(false, false, true, false);
        // A text typed over to no item is no choice: nothing changes.
        w.cbBasic->setEditText(QStringLiteral("Iskol"));
        emit w.cbBasic->activated(3);
        expect(false, false, true, false);
    }

    void filterAndExport()
    {
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.dob")),
                  Record("v", "2021/2022", 3, QStringLiteral("Zita Zoé"), "30,25,20,18,22,20,15,14,12,10") +
                      Record("e", "2021/2022", 3, QStringLiteral("Ábel Áron"), "20,15,20,18,22,20,15,14,12,10") +
                      Record("e", "2021/2022", 4, QStringLiteral("=Kalap Kata"), "20,15,20,18,22,20,15,14,12,10") +
                      Record("e", "2021/2022", 3, QStringLiteral("Zita Zoé"), "20,15,20,18,22,20,15,14,12,10") +
                      Record("v", "2021/2022", 3, QStringLiteral("Bán;Ede"), "20,15,20,18,22,20,15,14,12,10"));
        TfrmKORVEX w;
        w.LoadStatistics();
        ModalAnswerer answers;  // goes on after each export's message

        // "Osztály", "3. osztály", "Mindkettő": ordinal name order ("Á" after "Z"), each pupil's
        // beginning of the year before its end.
        Choose(w.cbBasic, 1);
        Choose(w.cbClass, 2);
        Choose(w.cbWhat, 2);
        QTest::mouseClick(w.btnFilter, Qt::LeftButton);
        QCOMPARE(Column(w.sgFilterRows, 0), QStringList({"5", "4", "1", "2"}));
        QCOMPARE(Column(w.sgFilterRows, 1), QStringList({"Év végi", "Év eleji", "Év végi", "Év eleji"}));

        QTest::mouseClick(w.btnCSV, Qt::LeftButton);
        QCOMPARE(answers.messages.size(), 1);
        const QByteArray csv = ReadFile(folder.file(QStringLiteral("Export.csv")));
        const QList<QByteArray> lines = csv.split('\n');
        QCOMPARE(lines.size(), 6);  // four rows and the header, then nothing after the last CR LF
        QCOMPARE(lines[0], *EncodeText(QStringLiteral(
                               "Sorszám;Felmérés;Év;Osztály;Születés;Azonosító;Név;Összeadás;Kivonás;Pótlás;"
                               "Szorzás;Bennfoglalás;Százalék\r")));
        QCOMPARE(lines[1], *EncodeText(QStringLiteral("5;Év végi;2021/2022;3;2012.05.03.;73333333333;Bán;Ede;"
                                                      "20/15=100%;20/18=150%;22/20=167%;15/14=117%;12/10=91%;125;\r")));
        QVERIFY(lines[5].isEmpty());

        // "Kiválasztott tanuló": the row selected on "Tesztek"; a single row is not exported.
        Choose(w.cbBasic, 0);
        Choose(w.cbPupil, 0);
        w.sgTests->selectRow(2);
        QTest::mouseClick(w.btnFilter, Qt::LeftButton);
        QCOMPARE(RowCells(w.sgFilterRows, 0)[6], QStringLiteral("=Kalap Kata"));
        QTest::mouseClick(w.btnCSV, Qt::LeftButton);
        QCOMPARE(ReadFile(folder.file(QStringLiteral("Export.csv"))), csv);
        QCOMPARE(answers.messages.size(), 1);  // nothing written, nothing told

        // "Iskola" for the year: a formula-like name is written with an apostrophe.
        Choose(w.cbBasic, 3);
        Choose(w.cbWhat, 2);
        QTest::mouseClick(w.btnFilter, Qt::LeftButton);
        QCOMPARE(w.sgFilterRows->rowCount(), 5);
        QTest::mouseClick(w.btnCSV, Qt::LeftButton);
        QVERIFY(ReadFile(folder.file(QStringLiteral("Export.csv"))).contains(*EncodeText(QStringLiteral(";'=Kalap Kata;"))));
        QCOMPARE(answers.messages.size(), 2);
    }

    // After an export one box tells the file's whole path and offers its folder in the file
    // manager; going on needs one click (or Enter, or Escape).
    void exportTellsWhereTheFileIs_data()
    {
        QTest::addColumn<QString>("answer");  // the button clicked, by name
        QTest::addColumn<bool>("kiosk");
        QTest::addColumn<bool>("opener");     // the file manager can be started
        QTest::addColumn<QStringList>("later");  // the messages after the first
        const QString noFileManager = QStringLiteral("A fájlkezelő nem indítható el, a mappa nem nyílt meg.\n\n"
                                                     "Az exportfájl elkészült, itt található:\n%1");
        QTest::newRow("go on") << "btnGoOn" << false << true << QStringList();
        QTest::newRow("open the folder") << "btnOpenFolder" << false << true << QStringList();
        QTest::newRow("no file manager") << "btnOpenFolder" << false << false << QStringList{noFileManager};
        QTest::newRow("exam session: the folder only named") << "btnGoOn" << true << true << QStringList();
    }
    void exportTellsWhereTheFileIs()
    {
        QFETCH(QString, answer);
        QFETCH(bool, kiosk);
        QFETCH(bool, opener);
        QFETCH(QStringList, later);
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.dob")),
                  Record("e", "2021/2022", 3, QStringLiteral("Kis Éva"), "10,8,9,8,8,7,5,5,5,5") +
                      Record("e", "2021/2022", 3, QStringLiteral("Nagy Ida"), "10,8,9,8,8,7,5,5,5,5"));
        TfrmKORVEX w;
        if (kiosk)
            w.SetKiosk();
        ShowWindow(w);
        TypeCommand(w, w.StatisticsPassword);
        Choose(w.cbBasic, 3);
        Choose(w.cbWhat, 0);
        QTest::mouseClick(w.btnFilter, Qt::LeftButton);
        QCOMPARE(w.sgFilterRows->rowCount(), 2);

        // Opening a folder is the system's (QDesktopServices): here it is recorded, or, where the
        // window system cannot open files (offscreen), it fails.
        FolderOpener recorder;
        if (opener)
            QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        else if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QSKIP("this window system may really start a file manager");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });

        ModalAnswerer answers;
        QStringList buttons;
        QString defaultButton, escapeButton;
        answers.then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            for (QAbstractButton* button : box->buttons())
                buttons << button->text();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
            box->findChild<QPushButton*>(answer)->click();
        });
        QTest::mouseClick(w.btnCSV, Qt::LeftButton);

        const QString path = QDir::toNativeSeparators(QDir(folder.path()).absoluteFilePath(QStringLiteral("Export.csv")));
        QVERIFY(QFileInfo(path).isAbsolute());
        QCOMPARE(answers.messages.value(0), QStringLiteral("Az exportfájl elkészült:\n%1").arg(path));
        std::sort(buttons.begin(), buttons.end());
        const QStringList offered = kiosk ? QStringList{"OK"} : QStringList{"A mappa megnyitása", "OK"};
        QCOMPARE(buttons, offered);
        QCOMPARE(defaultButton, QStringLiteral("OK"));
        QCOMPARE(escapeButton, QStringLiteral("OK"));
        QCOMPARE(recorder.urls, answer == QLatin1String("btnOpenFolder") && opener
                                    ? QList<QUrl>{QUrl::fromLocalFile(QDir(folder.path()).absolutePath())}
                                    : QList<QUrl>());
        for (QString& message : later)
            message = message.arg(path);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 1 + later.size(); }));
        QCOMPARE(answers.messages.mid(1), later);
        // The export itself stands whatever became of the folder.
        QCOMPARE(ReadFile(path).count('\n'), 3);
    }

    // A load longer than the delay (here none: the delay is the program's to choose, the box
    // must show whatever it is) shows the records read, while the window repaints; then the table
    // is the whole file's.
    void longLoadShowsItsProgress()
    {
        TempFolder folder;
        QByteArray database;
        const int records = 180000;  // about 14 MB: four pieces of the file
        for (int i = 0; i < records; ++i)
            database += Record(i % 2 ? "v" : "e", "2021/2022", 1 + i % 8, QStringLiteral("Tanuló %1").arg(i / 2),
                               "30,25,20,18,22,20,15,14,12,10");
        WriteFile(folder.file(QStringLiteral("korvex.dob")), database);
        TfrmKORVEX w;
        w.ProgressDelay = std::chrono::milliseconds(0);
        w.ProgressInterval = std::chrono::milliseconds(0);  // told after every piece
        ShowWindow(w);

        // What the display shows while the load runs: looked at whenever the program lets events
        // through.
        QStringList labels;
        int paintsMeanwhile = 0;
        bool modal = true;  // the window takes no input while the box shows
        QTimer look;
        look.setInterval(0);
        connect(&look, &QTimer::timeout, [&] {
            auto* box = w.findChild<QProgressDialog*>(QStringLiteral("korvexLoadProgress"));
            if (!box || !box->isVisible())
                return;
            labels << box->labelText();
            modal = modal && QApplication::activeModalWidget() == box;
        });
        PaintCounter paints(w.pDataBase);
        look.start();
        TypeCommand(w, w.StatisticsPassword);
        look.stop();

        QVERIFY2(labels.size() >= 2, qPrintable(labels.join(u'|')));
        QVERIFY(modal);
        QVERIFY(paints.duringBox > 0);
        int previous = 0;
        for (const QString& label : labels) {
            const QStringList lines = label.split(u'\n');
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], QStringLiteral("Az eredmények betöltése…"));
            QVERIFY2(lines[1].endsWith(QStringLiteral(" eredmény beolvasva")), qPrintable(lines[1]));
            // Hungarian digit groups: 45 000, written with a no-break space.
            const int read = QLocale(QLocale::Hungarian).toInt(lines[1].section(QStringLiteral(" eredmény"), 0, 0));
            QVERIFY(read > previous && read <= records);
            previous = read;
        }
        QVERIFY(labels.first().contains(QChar(0x00A0)));
        // The box is gone, the table and the filters as after any load.
        QVERIFY(!w.findChild<QProgressDialog*>(QStringLiteral("korvexLoadProgress")));
        QCOMPARE(w.sgTestsRows->rowCount(), records);
        QCOMPARE(RowCells(w.sgTestsRows, records - 1)[6], QStringLiteral("Tanuló %1").arg((records - 1) / 2));
        QCOMPARE(w.cbTerm->currentText(), QStringLiteral("2021/2022"));
        QCOMPARE(w.pcStatistics->currentWidget(), w.tsFilter);
    }

    // The second opening takes the table kept from the first, and the panel shows exactly what
    // the first showed: every cell, the school years, the message of the bad lines, the rows of
    // every filter mode and the series of the diagram.
    void keptTableShowsWhatTheLoadShows()
    {
        TempFolder folder;
        const QString copy = folder.file(QStringLiteral("korvex.dob"));
        WriteFile(copy, reference::District(2000, 5, true));
        const WindowShows loaded = OpenInWindow();
        QThreadPool::globalInstance()->waitForDone();  // the kept table is written meanwhile
        const QString kept = KeptTablePath(copy);
        QVERIFY(QFile::exists(kept));
        // Dated back, to tell that the next opening takes it and does not write it anew.
        const QDateTime written = QDateTime(QDate(2020, 1, 1), QTime(12, 0));
        {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(written, QFileDevice::FileModificationTime));
        }
        const WindowShows fromKept = OpenInWindow();
        QCOMPARE(QFileInfo(kept).lastModified(), written);
        QVERIFY(loaded.tests.size() > 1500);
        QVERIFY(!loaded.message.isEmpty());
        QVERIFY(loaded.filters.size() > 100);
        const QString difference = Difference(fromKept, loaded);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // After a refresh that only appended records, the window shows from the extended kept table
    // exactly what a full load of the copy shows.
    void extendedKeptTableShowsWhatTheLoadShows()
    {
        TempFolder folder;
        const QString copy = folder.file(QStringLiteral("korvex.dob")), kept = KeptTablePath(copy);
        const auto validate = [&] {
            const QByteArray size = QByteArray::number(QFileInfo(copy).size());
            WriteFile(copy + QStringLiteral(".etag"), "\"3e-" + size + "\"\n" + size + '\n');
        };
        WriteFile(copy, reference::District(2000, 6, false));  // the first bad line after the kept part
        validate();
        OpenInWindow();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(QFile::exists(kept));
        WriteFile(copy, ReadFile(copy) + reference::Country(500, 7, true) +
                            Record("v", "2031/2032", 4, QStringLiteral("Új Elek"), "10,8,9,8,8,7,5,5,5,5"));
        validate();
        // The kept table is written after the opening, on a thread of the pool: held back until
        // it is seen that the opening kept the file (a load removes it at once).
        QThreadPool& pool = *QThreadPool::globalInstance();
        const int threads = pool.maxThreadCount();
        pool.setMaxThreadCount(1);
        QSemaphore held;
        pool.start([&held] { held.acquire(); });
        const WindowShows extended = OpenInWindow();
        const bool keptThrough = QFile::exists(kept);
        held.release();
        pool.waitForDone();
        pool.setMaxThreadCount(threads);
        QVERIFY(keptThrough);
        // The full load to compare with: no kept table in either place.
        QFile::remove(kept);
        QFile::remove(SecondKeptTablePath(copy));
        QVERIFY(!QFile::exists(kept) && !QFile::exists(SecondKeptTablePath(copy)));
        const WindowShows loaded = OpenInWindow();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(loaded.tests.size() > 2000);
        QVERIFY(!loaded.message.isEmpty());
        const QString difference = Difference(extended, loaded);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void errorsReachTheGeneralReport()
    {
        TempFolder folder;
        WriteFile(folder.file(QStringLiteral("korvex.dob")),
                  Record("e", "2021/2022", 3, QStringLiteral("Kis Éva"), "10,8,9,8,8,7,5,5,5,5") +
                      Record("e", "2021/2022", 3, QStringLiteral("Nagy Ida"), "10,8,9,8,8,7,5,5,5,5"));
        TfrmKORVEX w;
        w.LoadStatistics();
        ModalAnswerer answers;

        // A progress filter on a school year without a number: the message, and the emptied row.
        Choose(w.cbBasic, 0);
        Choose(w.cbPupil, 2);
        Choose(w.cbWhat, 0);
        w.cbTerm->setEditText(QStringLiteral("tavaly"));
        QTest::mouseClick(w.btnFilter, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 1; }));
        QCOMPARE(w.sgFilterRows->rowCount(), 1);
        QCOMPARE(RowCells(w.sgFilterRows, 0)[0], QString());

        // An export into a folder that cannot be written: the message, and no file.
        Choose(w.cbBasic, 3);
        w.cbTerm->setCurrentIndex(0);
        QTest::mouseClick(w.btnFilter, Qt::LeftButton);
        QCOMPARE(w.sgFilterRows->rowCount(), 2);
        w.AppPath = folder.file(QStringLiteral("missing/"));
        QTest::mouseClick(w.btnCSV, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 2; }));
        QVERIFY2(answers.messages[1].contains(QLatin1String("Export.csv")), qPrintable(answers.messages[1]));
    }
};

KORVEX_TEST_MAIN(TestStatisticsPanel)
#include "test_statistics_panel.moc"
