// The program's entry: reads the command line (answering --help and --version on the terminal),
// chooses the program's folder and enters it, then makes the window, which takes the current
// directory as its folder.

#include "common/platform.h"
#include "common/program_folder.h"
#include "shell/application.h"
#include "shell/command_words.h"
#include "shell/messages.h"
#include "shell/screen_fit.h"
#include "shell/uMain.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>

using namespace korvex;

namespace {

// UTF-8 text that main prints first for --help. It ends in a blank line, so the folder help joined
// on after it starts a section of its own.
const char kHelp[] =
    "Használat: korvex [kapcsolók]\n"
    "\n"
    "A KORVEX egyperces számolási felmérő és gyakorló program általános iskolásoknak.\n"
    "\n"
    "Kapcsolók:\n"
    "  --folder MAPPA  a program ebben a mappában tartja a fájljait (korvex.ini,\n"
    "                  korvex.dod, korvex.dob, Export.csv); ha nincs meg, létrehozza\n"
    "  --kiosk         vizsgaállomás: teljes képernyő, a 800 x 600-as terület középen,\n"
    "                  kívülről nem zárható be\n"
    "  -h, --help      ez a súgó\n"
    "  -v, --version   a program változata\n"
    "\n";

// The numbers are typed into the text, not built from kExitFolderUnusable and kExitBadCommandLine,
// so a change to those constants has to be repeated here.
const char kExitCodes[] =
    "\nKilépési kódok: 0 rendben, 1 a mappa nem használható, 2 hibás parancssor,\n"
    "3 a program ablakát egy másik program megszüntette.\n";

const char kVersion[] =
    "KORVEX 1.74\n"
    "Licenc: GNU GPL 3. vagy újabb változat (GPL-3.0-or-later).\n"
    "Ez szabad szoftver: szabadon módosítható és terjeszthető. Semmilyen garancia nincs rá.\n";

void Print(FILE* stream, const QString& text)
{
    platform::WriteText(stream, text);
}

// Writes the error to stderr and hands the code back without ending the process, so a caller in
// main can write "return Fail(...)". An unknown option x gives "korvex: ismeretlen kapcsoló: -x",
// then the pointer to --help.
int Fail(int exitCode, const QString& text)
{
    Print(stderr, QStringLiteral("korvex: %1\n").arg(text));
    if (exitCode == kExitBadCommandLine)
        Print(stderr, QStringLiteral("Súgó: korvex --help\n"));
    return exitCode;
}

// A folder the program cannot use ends it before its window exists. Started from the menu or the
// exam session nobody reads the terminal: a box tells it too, where a display can show one.
int FailForFolder(int& argc, char** argv, const QString& problem, bool kiosk)
{
    // The returned code is dropped here; the same one goes to EndProcess below.
    Fail(kExitFolderUnusable, problem);
    // Qt aborts the process when an application object cannot reach a display, so this is asked
    // before one is made, and after the text is already on the terminal.
    if (platform::CanShowWindows()) {
        TKorvexApplication app(argc, argv);
        // SetKiosk is never reached on this path, so the frames are turned on here. The
        // application must exist by now, because DrawOwnBoxFrames installs its filter on qApp.
        if (kiosk && QGuiApplication::platformName() == QLatin1String("xcb"))
            DrawOwnBoxFrames();
        ShowMessage(nullptr, QStringLiteral("A program nem indítható el.\r\r%1\r\r"
                                            "(A program a fájljait ebben a mappában tartaná. Szóljon a gép rendszergazdájának.)")
                                 .arg(problem));
    }
    return platform::EndProcess(kExitFolderUnusable);
}

}  // namespace

int main(int argc, char** argv)
{
    // The command line is read before the application object exists, so that --help, --version
    // and a wrong option answer on a terminal without a display too.
    platform::PrepareProcess();
    const QStringList arguments = platform::CommandLineArguments(argc, argv);
    QCommandLineParser parser;
    // The descriptions stay empty because the help comes from kHelp, not from the parser.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    // The value name is what makes the parser demand a value, so a bare --folder at the end of the
    // line fails to parse.
    const QCommandLineOption folder(QStringLiteral("folder"), {}, QStringLiteral("MAPPA"));
    const QCommandLineOption kiosk(QStringLiteral("kiosk"), {});
    parser.addOptions({help, version, folder, kiosk});
    // parse() only reports failure, where process() would print its own text and exit. Without an
    // unknown name, the cause is a missing value or an unwanted one, as in --kiosk=1.
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            return Fail(kExitBadCommandLine, QStringLiteral("ismeretlen kapcsoló: %1%2")
                                                 .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
        }
        return Fail(kExitBadCommandLine,
                    QStringLiteral("hibás kapcsoló: a --folder után egy mappa neve áll, a többi kapcsoló után semmi"));
    }
    if (parser.isSet(help)) {
        Print(stdout, QString::fromUtf8(kHelp) + platform::FolderHelp() + QStringLiteral("\n") + CommandWordsHelp() +
                          QString::fromUtf8(kExitCodes));
        return 0;
    }
    if (parser.isSet(version)) {
        Print(stdout, QString::fromUtf8(kVersion));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return Fail(kExitBadCommandLine, QStringLiteral("fölösleges argumentum: %1").arg(parser.positionalArguments().first()));
    // An absent option and an empty value both read as an empty string; only isSet tells
    // "--folder=" from no --folder at all.
    if (parser.isSet(folder) && parser.value(folder).isEmpty())
        return Fail(kExitBadCommandLine, QStringLiteral("a --folder után meg kell adni a mappa nevét"));

    const QString programFolder = ChooseProgramFolder(CurrentProgramFolderFacts(parser.value(folder)));
    // An empty text means the folder is ready.
    if (const QString problem = PrepareProgramFolder(programFolder); !problem.isEmpty())
        return FailForFolder(argc, argv, problem, parser.isSet(kiosk));
    // A failed copy is only a warning, and the start goes on.
    if (CopySchoolSettings(SchoolSettingsFile(), programFolder) == SchoolSettings::Failed)
        Print(stderr, QStringLiteral("korvex: az iskolai beállítások (%1) nem másolhatók ide: %2\n")
                          .arg(SchoolSettingsFile(), programFolder));
    if (!QDir::setCurrent(programFolder))
        return FailForFolder(argc, argv, QStringLiteral("A program mappája nem nyitható meg: %1").arg(programFolder), parser.isSet(kiosk));

    platform::MarkRunning();
    int exitCode = 0;
    {
        // The block destroys the window first, then the application, before EndProcess runs;
        // exitCode is declared outside to outlive both.
        TKorvexApplication app(argc, argv);
        FitScaleToScreen(parser.isSet(kiosk));
        TfrmKORVEX frmKORVEX;
        if (parser.isSet(kiosk))
            frmKORVEX.SetKiosk();
        frmKORVEX.show();
        // Without a window manager nothing else gives the new window the keyboard focus.
        if (parser.isSet(kiosk))
            frmKORVEX.activateWindow();
        exitCode = app.exec();
    }
    return platform::EndProcess(exitCode);
}
