// Writes what users keep or read, from fixed inputs, into a folder: the CSV export, a result
// record line as the results file holds it, a rewritten settings file and diagram pictures (as
// PPM, whose bytes are the pixels). The Debian and the Windows build must write the same bytes.
//   write_outputs FOLDER

#include "common/codepage.h"
#include "config/settings_file.h"
#include "diagrams/diagram.h"
#include "diagrams/filter_result_rows.h"
#include "drill/exercises.h"
#include "results/record.h"
#include "statistics/csv_export.h"
#include "statistics/statistics_table.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <numeric>

using namespace korvex;

namespace {

// Pupils with the letters that tell the code pages and the fonts apart, over three school years.
const char kDatabase[] =
    "e,2019/2020,1,Őze Ödön,2012.05.03.,71234567890,20,18,15,12,10,9,8,7,5,4\n"
    "v,2019/2020,1,Őze Ödön,2012.05.03.,71234567890,30,28,25,22,20,19,18,17,15,14\n"
    "e,2020/2021,2,Őze Ödön,2012.05.03.,71234567890,32,30,28,26,24,22,20,18,16,14\n"
    "v,2020/2021,2,Őze Ödön,2012.05.03.,71234567890,40,39,35,33,30,28,26,24,22,20\n"
    "e,2021/2022,3,Őze Ödön,2012.05.03.,71234567890,45,44,40,38,36,34,30,29,28,25\n"
    "e,2021/2022,3,Űrös Ügyes Íris,2012.11.30.,72345678901,38,30,36,30,33,31,22,20,21,17\n"
    "e,2021/2022,3,Kovács Éva,2012.01.15.,73456789012,41,40,35,35,30,29,28,28,20,20\n"
    "v,2021/2022,3,Kovács Éva,2012.01.15.,73456789012,50,48,44,43,40,38,33,33,27,26\n"
    "e,2021/2022,3,=Árvíztűrő Tükörfúrógép,2012.02.29.,74567890123,12,6,10,5,8,4,6,3,4,2\n";

// Ends the process with status 1 when the file cannot be opened or write() takes fewer bytes than
// given, so callers check nothing. An existing file is replaced. Without the Text flag a "\n"
// stays one byte on Windows too, which the byte comparison of the two builds needs.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "write_outputs: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QByteArray PictureBytes(const StatisticsTable& table, const std::vector<int>& rows, const DiagramChoices& choices)
{
    QImage picture = NewDiagramPicture();
    DiagramSeries series;
    const FilterResultRows resultRows(table, rows);
    {
        // The block ends the canvas's life before the picture is read below, so nothing still
        // paints on it during the conversion.
        DiagramCanvas canvas(picture);
        RepaintDiagram(canvas, series, resultRows, choices);
    }
    // Despite the variable's name the picture keeps its colours: RGB888 holds red, green and blue
    // as one byte each, in the order a P6 file wants them.
    const QImage gray = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray bytes = QStringLiteral("P6\n%1 %2\n255\n").arg(gray.width()).arg(gray.height()).toLatin1();
    // Copied row by row because QImage pads each scan line to a multiple of four bytes: a width of
    // 5 has 15 bytes of pixels in a 16-byte line, and the padding must stay out of the file.
    for (int y = 0; y < gray.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(gray.constScanLine(y)), gray.width() * 3);
    return bytes;
}

// classIndex counts from 0 and the label from 1, so 2 gives "3. osztály". The term is fixed to the
// last school year in kDatabase.
DiagramChoices Choices(int basic, int pupil, int what, const QString& whatText, int classIndex, const QString& name)
{
    DiagramChoices choices;
    choices.basic = basic;
    choices.pupil = pupil;
    choices.what = what;
    choices.whatText = whatText;
    choices.classIndex = classIndex;
    choices.classText = QStringLiteral("%1. osztály").arg(classIndex + 1);
    choices.termText = QStringLiteral("2021/2022");
    choices.fNameText = name;
    return choices;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform plugin when constructed;
    // offscreen lets the pictures be drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object is made, since Qt takes its own options out of argc and
    // argv first.
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_outputs FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates the folder itself along with missing parents; one that already exists is fine.
    out.mkpath(QStringLiteral("."));

    // The database copy and its CSV export.
    Write(out.filePath(QStringLiteral("korvex.dob")), kDatabase);
    StatisticsTable table;
    QStringList terms;
    // Reads back the file written just above, so the table comes through the program's own loader
    // and that Write has to run first.
    LoadStatisticsTable(out.filePath(QStringLiteral("korvex.dob")), DefaultLevels, table, terms);
    // Row numbers 0 to rowCount() - 1, in table order; the export, the row selection below and the
    // school picture all use this list.
    std::vector<int> all(table.rowCount());
    std::iota(all.begin(), all.end(), 0);
    ExportCsv(out.filePath(QStringLiteral("Export.csv")), table, all);

    // A result record as the results file holds it.
    ResultRecordData data;
    data.beginOfYear = false;
    data.schoolYear = QStringLiteral("2021/2022");
    data.classes = {4};
    data.name = QStringLiteral("Őze Ödön Űrös");
    data.birthDate = QDate(2012, 5, 3);
    data.educationId = QStringLiteral("71234567890");
    // Gives each operation its own pair, so that swapped fields would show: op 1 has 39 reached
    // and 33 correct, op 5 has 35 and 25.
    for (int op = 1; op <= 5; ++op) {
        data.reached[op] = quint8(40 - op);
        data.correct[op] = quint8(35 - 2 * op);
    }
    // value() throws if the text cannot be encoded, so no empty record gets written. The line end
    // is spelled out as CR LF to be the same on both systems.
    Write(out.filePath(QStringLiteral("korvex.dod")), EncodeText(ResultRecordText(data)).value() + "\r\n");

    // A settings file rewritten twice, as the settings panel saves its two tabs.
    const std::optional<QByteArray> old = EncodeText(QStringLiteral(
        "; Iskolai beállítások – Árvíztűrő\r\n[KORVEX PWs]\r\n0=NOPASS\r\n1=NOPASS\r\n2=NOPASS\r\n3=NOPASS\r\n"
        "4=NOPASS\r\n5=NOPASS\r\n6=NOPASS\r\n\r\n[Levels]\r\n1=10\r\n"));
    QByteArray settings = RewriteSettings(old, kPWsHeader,
                                          PWsLines({QStringLiteral("Kovácsné"), QStringLiteral("Őrző"), QStringLiteral("Szabó Éva"),
                                                    QStringLiteral("NOPASS"), QStringLiteral("Tűz"), QStringLiteral("x"),
                                                    QStringLiteral("Ünnep")}));
    // Works on the result of the first rewrite, not on the old text, so the file written below
    // carries both changes.
    settings = RewriteSettings(settings, kServerAndProxyHeader,
                               ServerAndProxyLines(QStringLiteral("https://iskola.example/korvex/"), QStringLiteral("proxy.iskola"),
                                                   QStringLiteral("3128"), QStringLiteral("Gépterem"), QStringLiteral("jelszó")));
    Write(out.filePath(QStringLiteral("korvex.ini")), settings);

    // Diagram pictures: a pupil's progress, a class and the school.
    std::vector<int> pupil, classRows;
    // A row may join both lists: the 2021/2022 line of Őze Ödön belongs to the pupil and to class
    // 3. Cells are compared as text, so the class is "3", not a number.
    for (int row : all) {
        if (table.cell(row, colName) == QStringLiteral("Őze Ödön"))
            pupil.push_back(row);
        if (table.cell(row, colClass) == QStringLiteral("3") && table.cell(row, colYear) == QStringLiteral("2021/2022"))
            classRows.push_back(row);
    }
    Write(out.filePath(QStringLiteral("progress.ppm")),
          PictureBytes(table, pupil, Choices(basicPupil, pupilProgress, surveyBoth, QStringLiteral("Mindkettő"), 2, QStringLiteral("Őze Ödön"))));
    // classRows is chosen by class and year alone and so also holds the "v" line of Kovács Éva;
    // the survey is passed only as a choice. Index 2 matches the "3" used to pick the rows.
    Write(out.filePath(QStringLiteral("class.ppm")),
          PictureBytes(table, classRows, Choices(basicClass, -1, surveyStart, QStringLiteral("Év eleji felmérés"), 2, QString())));
    Write(out.filePath(QStringLiteral("school.ppm")),
          PictureBytes(table, all, Choices(basicSchool, -1, surveyBoth, QStringLiteral("Mindkettő"), 2, QString())));
    return 0;
}
