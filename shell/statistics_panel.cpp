// The statistics panel pDataBase: the database table on "Tesztek", the filter and the CSV export
// on "Szűrés" with the message that tells where the file went. The computations are the core's
// (statistics/); these members read the controls, call it and show the result.

#include "common/clock.h"
#include "common/error.h"
#include "common/files.h"
#include "shell/controls.h"
#include "shell/messages.h"
#include "shell/statistics_model.h"
#include "shell/uMain.h"
#include "statistics/csv_export.h"
#include "statistics/filter.h"
#include "statistics/kept_table.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QThreadPool>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

using namespace korvex;

namespace {

// The user can type into the list, but NoInsert keeps typed text out of the items. The handlers
// and CurrentFilterChoices work with item indexes, so the order of the items given here must match
// their cases.
QComboBox* MakeCombo(QWidget* tab, const QString& name, const QStringList& items, int left, int top, int width)
{
    auto* combo = Place(new QComboBox(tab), name, left, top, width, 26);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    return combo;
}

// Builds a read-only grid in which one whole row can be selected; in sgTests that row becomes
// selectedTestRow for the filter. The model is set here because SetColumnWidths, called
// afterwards, needs the columns to exist.
QTableView* MakeGrid(QWidget* parent, const QString& name, TStatisticsModel* model)
{
    auto* grid = new QTableView(parent);
    grid->setObjectName(name);
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setShowGrid(true);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(24);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setHighlightSections(false);
    return grid;
}

// The box of a long load. It goes when the load is done, not before: it has no cancel button, and
// Escape and its close button do nothing.
class TLoadProgressBox : public QProgressDialog {
public:
    explicit TLoadProgressBox(QWidget* parent) : QProgressDialog(parent)
    {
        setObjectName(QStringLiteral("korvexLoadProgress"));
        setWindowTitle(QApplication::applicationName());
        setCancelButton(nullptr);
        // For a modal progress dialog, setValue also processes pending events. This keeps the
        // window painted while the load runs on the same thread.
        setWindowModality(Qt::WindowModal);
        // Progress is counted in thousandths, as the callback in LoadStatistics does. Reaching
        // 1000 makes QProgressDialog reset and hide itself, which does not go through reject or
        // closeEvent.
        setRange(0, 1000);
    }
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// LoadStatistics calls this again after it changes the rows, so widths that the user dragged go
// back to the defaults with each load.
void SetColumnWidths(QTableView* grid)
{
    for (int column = 0; column < kStatisticsColumns; ++column)
        grid->setColumnWidth(column, StatisticsColumnWidths()[static_cast<size_t>(column)]);
}

}  // namespace

void TfrmKORVEX::BuildStatisticsPanel()
{
    pcStatistics = new QTabWidget(pDataBase);
    pcStatistics->setObjectName(QStringLiteral("pcStatistics"));
    auto* layout = new QVBoxLayout(pDataBase);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pcStatistics);
    pDataBase->setFont(Arial(16));

    tsTests = new QWidget;
    tsTests->setObjectName(QStringLiteral("tsTests"));
    tsFilter = new QWidget;
    tsFilter->setObjectName(QStringLiteral("tsFilter"));
    tsDiagram = new QWidget;
    tsDiagram->setObjectName(QStringLiteral("tsDiagram"));
    pcStatistics->addTab(tsTests, QStringLiteral("Tesztek"));
    pcStatistics->addTab(tsFilter, QStringLiteral("Szűrés"));
    pcStatistics->addTab(tsDiagram, QStringLiteral("Diagram"));
    // The filter tab is the one shown at the first opening.
    pcStatistics->setCurrentWidget(tsFilter);

    sgTestsRows = new TStatisticsModel(this, QStringLiteral("sgTestsRows"));
    sgTests = MakeGrid(tsTests, QStringLiteral("sgTests"), sgTestsRows);
    auto* testsLayout = new QVBoxLayout(tsTests);
    testsLayout->setContentsMargins(0, 0, 0, 0);
    testsLayout->addWidget(sgTests);
    SetColumnWidths(sgTests);

    QWidget* t = tsFilter;
    Label6 = Place(new QLabel(QStringLiteral("Mi alapján?"), t), QStringLiteral("Label6"), 20, 13, 80, 18);
    // In the panels' font the label needs a few pixels more; the list beside it starts at 106.
    Label6->resize(qMin(86, qMax(80, Label6->sizeHint().width())), 18);
    cbBasic = MakeCombo(t, QStringLiteral("cbBasic"),
                        {QStringLiteral("Tanuló"), QStringLiteral("Osztály"), QStringLiteral("Évfolyam"),
                         QStringLiteral("Iskola")},
                        106, 10, 145);
    cbPupil = MakeCombo(t, QStringLiteral("cbPupil"),
                        {QStringLiteral("Kiválasztott tanuló"), QStringLiteral("Konkrét tanuló"),
                         QStringLiteral("Tanuló fejlődése")},
                        257, 10, 158);
    QStringList classes, shortClasses;
    for (int i = 1; i <= kClassCount; ++i) {
        classes << QStringLiteral("%1. osztály").arg(i);
        shortClasses << QStringLiteral("%1.").arg(i);
    }
    cbClass = MakeCombo(t, QStringLiteral("cbClass"), classes, 257, 10, 112);
    cbTerm = MakeCombo(t, QStringLiteral("cbTerm"), {}, 442, 10, 111);
    lWhat = Place(new QLabel(QStringLiteral("Mit?"), t), QStringLiteral("lWhat"), 573, 13, 30, 18);
    cbWhat = MakeCombo(t, QStringLiteral("cbWhat"),
                       {QStringLiteral("Év eleji felmérés"), QStringLiteral("Év végi felmérés"),
                        QStringLiteral("Mindkettő"), QStringLiteral("Csúsztatott")},
                       619, 10, 150);
    cbFName = Place(new QCheckBox(QStringLiteral("Név:"), t), QStringLiteral("cbFName"), 82, 55, 59, 17);
    eFName = Place(new QLineEdit(t), QStringLiteral("eFName"), 20, 78, 181, 26);
    cbPClass = Place(new QCheckBox(QStringLiteral("Osztály:"), t), QStringLiteral("cbPClass"), 227, 55, 81, 17);
    cbFClass = MakeCombo(t, QStringLiteral("cbFClass"), shortClasses, 239, 78, 45);
    cbFBirthDate = Place(new QCheckBox(QStringLiteral("Születés:"), t), QStringLiteral("cbFBirthDate"), 347, 55, 88, 17);
    dtpBirthDate = Place(new TDatePicker(t), QStringLiteral("dtpBirthDate"), 323, 78, 129, 26);
    dtpBirthDate->setDisplayFormat(kShortDateFormat);
    dtpBirthDate->setCalendarPopup(true);
    cbFEducationID = Place(new QCheckBox(QStringLiteral("Azonosító:"), t), QStringLiteral("cbFEducationID"), 506, 55, 97, 17);
    eFEducationID = Place(new QLineEdit(t), QStringLiteral("eFEducationID"), 475, 78, 153, 26);
    btnFilter = Place(new QPushButton(QStringLiteral("Szűrés..."), t), QStringLiteral("btnFilter"), 665, 42, 104, 33);
    btnCSV = Place(new QPushButton(QStringLiteral("Export CSV"), t), QStringLiteral("btnCSV"), 665, 81, 104, 32);
    // A screen reader names each field by the label or check box above it.
    Label6->setBuddy(cbBasic);
    lWhat->setBuddy(cbWhat);
    // An editable list is read by its text; it is named as its label says.
    cbBasic->setAccessibleName(Label6->text());
    cbWhat->setAccessibleName(lWhat->text());
    for (auto [field, caption] : std::initializer_list<std::pair<QWidget*, QAbstractButton*>>{
             {eFName, cbFName}, {cbFClass, cbPClass}, {dtpBirthDate, cbFBirthDate}, {eFEducationID, cbFEducationID}})
        field->setAccessibleName(caption->text());
    for (QComboBox* choice : {cbPupil, cbClass})
        choice->setAccessibleName(Label6->text());
    cbTerm->setAccessibleName(QStringLiteral("Év"));  // the school years, as the table's column says

    sgFilterRows = new TStatisticsModel(this, QStringLiteral("sgFilterRows"));
    sgFilterRows->ShowRows(sgFilterRows->SharedTable(), {});
    sgFilter = MakeGrid(t, QStringLiteral("sgFilter"), sgFilterRows);
    sgFilter->setGeometry(0, 115, 790, 450);
    sgTests->setAccessibleName(QStringLiteral("Tesztek"));
    sgFilter->setAccessibleName(QStringLiteral("Szűrés"));
    SetColumnWidths(sgFilter);

    BuildDiagramTab();

    cbClass->hide();
    ShowTermFields(false);
    ShowPupilFields(false);

    // Change handlers run on the user's choice, not when the program sets one.
    connect(cbBasic, &QComboBox::activated, this, &TfrmKORVEX::cbBasicChange);
    connect(cbPupil, &QComboBox::activated, this, &TfrmKORVEX::cbPupilChange);
    connect(cbClass, &QComboBox::activated, this, &TfrmKORVEX::cbClassChange);
    connect(cbFClass, &QComboBox::activated, this, &TfrmKORVEX::cbClassChange);
    connect(btnFilter, &QPushButton::clicked, this, &TfrmKORVEX::btnFilterClick);
    connect(btnCSV, &QPushButton::clicked, this, &TfrmKORVEX::btnCSVClick);
}

void TfrmKORVEX::LoadStatistics()
{
    const QString path = AppPath + kDatabaseFileName;
    if (!QFile::exists(path)) {
        DownloadDatabase();
        if (!QFile::exists(path))
            return;
    }

    QStringList terms;
    for (int i = 0; i < cbTerm->count(); ++i)
        terms << cbTerm->itemText(i);
    const qsizetype known = terms.size();
    auto table = std::make_shared<StatisticsTable>();
    // A district's database takes seconds: after ProgressDelay the box shows how many records are
    // read, and each piece of the file lets the window repaint.
    TLoadProgressBox progress(this);
    progress.setMinimumDuration(int(ProgressDelay.count()));
    progress.setValue(0);
    const QLocale hungarian(QLocale::Hungarian);
    // The box is told at most once every ProgressInterval, and at the end.
    QElapsedTimer sinceTold;
    const auto told = [&](qint64 read, qint64 total, int rows) {
        if (read < total && sinceTold.isValid() && sinceTold.elapsed() < ProgressInterval.count())
            return;
        sinceTold.start();
        progress.setLabelText(
            QStringLiteral("Az eredmények betöltése…\n%1 eredmény beolvasva").arg(hungarian.toString(rows)));
        progress.setValue(total > 0 ? int(read * 1000 / total) : 1000);
    };
    // A file that cannot be read leaves the tables and the school years as they were. The table
    // kept from the last opening is taken when it belongs to the copy as it is, or extended by the
    // records a refresh appended to it.
    auto kept = std::make_shared<KeptTableUse>();
    const LoadReport report = OpenStatisticsTable(path, Levels, *table, terms, told, kept.get(), {}, false);

    sgTestsRows->ShowTable(table);
    // The order of all names is worked out meanwhile, so that the first sort by name finds it, and
    // after a load or an extension the kept table is written with it for the next opening.
    QThreadPool::globalInstance()->start([table, kept] {
        try {
            table->nameOrder();
            KeepStatisticsTable(*kept, *table);
        } catch (...) {
            // The sort that needs the order then works it out itself, and reports what went
            // wrong; a kept table that is not written is written at the next opening.
        }
    });
    SetColumnWidths(sgTests);
    cbTerm->addItems(terms.mid(known));
    if (cbTerm->count() > 0)
        cbTerm->setCurrentIndex(cbTerm->count() - 1);
    // The filter result keeps its first row, as it was.
    std::vector<int> firstRow;
    if (!sgFilterRows->Rows().empty())
        firstRow.push_back(sgFilterRows->Rows().front());
    sgFilterRows->ShowRows(sgFilterRows->SharedTable(), std::move(firstRow));
    SetColumnWidths(sgFilter);

    // Left-out lines are told once, after the table shows every good line.
    if (!report.message.isEmpty())
        throw Error(report.message);
}

// Shows or hides the name, birth date, identifier and class criteria together. Hiding does not
// clear them: ticks and texts are still there when they are shown again. The list type is spelled
// out because the controls are of different classes.
void TfrmKORVEX::ShowPupilFields(bool shown)
{
    for (QWidget* control : std::initializer_list<QWidget*>{cbFName, eFName, cbFBirthDate, dtpBirthDate, cbFEducationID,
                                                            eFEducationID, cbPClass, cbFClass})
        control->setVisible(shown);
}

void TfrmKORVEX::ShowTermFields(bool shown)
{
    for (QWidget* control : std::initializer_list<QWidget*>{cbTerm, lWhat, cbWhat})
        control->setVisible(shown);
}

// Shows the controls that belong to the chosen basis. For a pupil the term and criteria fields
// depend on cbPupil as well, so that case leaves them to cbPupilChange. An index outside 0 to 3
// leaves the panel as it is.
void TfrmKORVEX::cbBasicChange()
{
    switch (ChosenIndex(cbBasic)) {
    case 0:  // "Tanuló"
        cbClass->hide();
        cbPupil->show();
        cbPupilChange();
        break;
    case 1:  // "Osztály"
    case 2:  // "Évfolyam"
        ShowTermFields(true);
        cbPupil->hide();
        cbClass->show();
        ShowPupilFields(false);
        break;
    case 3:  // "Iskola"
        ShowTermFields(true);
        cbClass->hide();
        cbPupil->hide();
        ShowPupilFields(false);
        break;
    default:
        break;
    }
}

void TfrmKORVEX::cbPupilChange()
{
    switch (ChosenIndex(cbPupil)) {
    // This choice needs no fields, as the pupil is given by the row selected in sgTests.
    case 0:  // "Kiválasztott tanuló"
        ShowTermFields(false);
        ShowPupilFields(false);
        break;
    case 1:  // "Konkrét tanuló"
    case 2:  // "Tanuló fejlődése"
        ShowTermFields(true);
        ShowPupilFields(true);
        break;
    default:
        break;
    }
}

// A class choice changes nothing on the panel; CurrentFilterChoices reads both class lists when
// the filter is started.
void TfrmKORVEX::cbClassChange() {}

// Takes a snapshot of the filter controls, including those hidden at the moment. A tick left in a
// hidden box is therefore passed on too, and basic and pupil tell the filter which kind of search
// was asked for.
FilterChoices TfrmKORVEX::CurrentFilterChoices() const
{
    FilterChoices choices;
    choices.basic = ChosenIndex(cbBasic);
    choices.pupil = ChosenIndex(cbPupil);
    choices.what = ChosenIndex(cbWhat);
    choices.classIndex = ChosenIndex(cbClass);
    choices.fClassIndex = ChosenIndex(cbFClass);
    // The term is the text in the box, which may have been typed by hand, while termE0 and termE1
    // come from the list by index. With 2022/2023 and 2023/2024 listed and the second chosen,
    // termE0 is 2023/2024 and termE1 the entry before it, 2022/2023. For the first entry there is
    // no earlier one, so termE1 keeps its initial value.
    choices.term = cbTerm->currentText();
    const int selected = ChosenIndex(cbTerm);
    if (selected >= 0)
        choices.termE0 = cbTerm->itemText(selected);
    if (selected >= 1)
        choices.termE1 = cbTerm->itemText(selected - 1);
    choices.byName = cbFName->isChecked();
    choices.byClass = cbPClass->isChecked();
    choices.byBirthDate = cbFBirthDate->isChecked();
    choices.byIdentifier = cbFEducationID->isChecked();
    choices.name = eFName->text();
    // The short date form; the filter strips its spaces.
    choices.birthDateText = dtpBirthDate->date().toString(kShortDateFormat);
    choices.identifier = eFEducationID->text();
    const QModelIndex current = sgTests->currentIndex();
    // sgTests shows the whole table in table order, so the grid row is the table row and needs no
    // conversion. Without a current row the value is -1.
    choices.selectedTestRow = current.isValid() ? current.row() : -1;
    return choices;
}

// Filters the table that sgTests shows now, so after a reload this is the step that moves the
// filter grid to the new data.
void TfrmKORVEX::btnFilterClick()
{
    // The result is emptied first: a filter that fails leaves the one empty row.
    const std::shared_ptr<const StatisticsTable> table = sgTestsRows->SharedTable();
    sgFilterRows->ShowRows(table, {});
    std::vector<int> rows = RunFilter(*table, CurrentFilterChoices());
    sgFilterRows->ShowRows(table, std::move(rows));
}

void TfrmKORVEX::btnCSVClick()
{
    const QString path = AppPath + kExportFileName;
    // The row numbers are valid only for the table they were picked from, so both come from the
    // filter model. Taking the table from sgTestsRows could pair them with other results after a
    // reload.
    if (ExportCsv(path, sgFilterRows->Table(), sgFilterRows->Rows()))
        TellExported(path);
}

void TfrmKORVEX::TellExported(const QString& path)
{
    // The program's folder is hidden from a file manager's first look: the message names the file
    // and offers its folder. In the exam session the program stays alone on the display, so the
    // folder is only named there.
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QMessageBox box(QMessageBox::Information, QApplication::applicationName(),
                    QStringLiteral("Az exportfájl elkészült:\n%1").arg(shown), QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("korvexExported"));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QPushButton* openFolder = nullptr;
    if (!Kiosk) {
        openFolder = box.addButton(QStringLiteral("A mappa megnyitása"), QMessageBox::ActionRole);
        openFolder->setObjectName(QStringLiteral("btnOpenFolder"));
    }
    QPushButton* goOn = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    goOn->setObjectName(QStringLiteral("btnGoOn"));
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.exec();
    if (!openFolder || box.clickedButton() != openFolder)
        return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
        ShowMessage(this, QStringLiteral("A fájlkezelő nem indítható el, a mappa nem nyílt meg.\r"
                                         "\r"
                                         "Az exportfájl elkészült, itt található:\r%1")
                              .arg(shown));
}
