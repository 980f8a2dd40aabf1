#pragma once
// The main window TfrmKORVEX: every screen of the program is one of its full-size panels, and it
// owns all of the program's state. Its members are thin: they read the controls, call the core
// (common/, drill/, config/, results/, statistics/, diagrams/) or the transfer layer (transfer/:
// the HTTP post, the download and its refresh by range) and write the controls.
//
// The panels (one shows at a time) and the files that define their members:
//   pKORVEX       start panel, class rule, school year        shell/start_panel.cpp
//                 command words typed into the masked fields  shell/commands.cpp
//   pExercise     the run of one operation, the exam series   shell/drill_run.cpp
//                 keys, answers and the countdown             shell/answer_entry.cpp
//   pRelax        the score line between two runs             shell/drill_run.cpp
//   (dialog)      the send flow: record, results file, post   shell/send_results.cpp, shell/uSendDatas.cpp
//   (no panel)    the database download                       shell/download.cpp
//                 the keyboard's order and the screen reader's names  shell/keyboard.cpp
//                 a transfer's progress box and input lock    shell/transfer_window.cpp
//   (dialog)      the login to the central server             shell/uServerLogin.cpp
//   pTransmitter  the upload list                             shell/upload_list.cpp
//   pSetPass      the settings panel, LoadSettings            shell/settings_panel.cpp
//   pDataBase     the statistics: table, filter, CSV export  shell/statistics_panel.cpp
//                 the diagram tab: picture and print          shell/diagram_tab.cpp
// Creation, FormCreate, the window's frame and its events:    shell/uMain.cpp
// The end of the program when its window is destroyed from outside: shell/window_gone.cpp
//
// How input travels:
//   a key     -> the application's event filter (eventFilter, before the focused control)
//             -> FormKeyDown -> CheckAnswer -> NextExercise / EndOperation
//   a click   -> the control's signal -> its handler (btnAdditionClick -> StartOperation ...)
//   a field   -> textChanged -> eNameChange / eEducationIDChange -> CheckEntryFields
//   a tick    -> timerKORVEX (1000 ms, precise) -> timerKORVEXTimer -> ShowTimeLeft / EndOperation

#ifdef KORVEX_CORE
#error "The core does not reach up into the window."
#endif

#include "config/policy.h"
#include "config/settings_file.h"
#include "diagrams/series.h"
#include "drill/exercises.h"
#include "shell/controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <memory>

class QPrinter;
class QTabWidget;
class QTableView;
class TRecordRowsModel;
class TStatisticsModel;
namespace korvex {
struct FilterChoices;
}
class THttpClient;
class TfrmSendDatas;
class TReceiptKeeper;
class TfrmServerLogin;
class TWindowGoneWatch;

class TfrmKORVEX : public QWidget {
    Q_OBJECT
public:
    // Creates the window and runs FormCreate with the current directory as AppPath.
    explicit TfrmKORVEX(QWidget* parent = nullptr);
    // The flags of the dialog border, with only a close button.
    static constexpr Qt::WindowFlags DialogFrame = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
    ~TfrmKORVEX() override;

    // --- Program state -------------------------------------------------------------------------
    // Per-operation and per-class arrays are indexed by operation (1 to 5) and class (1 to 8);
    // index 0 is unused.
    QString AppPath;
    std::array<QRadioButton*, korvex::kClassCount + 1> ClassButtons{};
    quint8 ClassNo = 4;
    quint8 OpType = 1;
    bool ExamFinished = false;
    std::array<quint8, korvex::kOperationCount + 1> CorrectCount{};
    std::array<quint8, korvex::kOperationCount + 1> ReachedCount{};
    quint8 ExerciseNo = 0;
    quint8 SecondsLeft = 0;
    korvex::ExerciseList CurrentExercises{};

    // The settings in effect, in one place: what the settings file and the school's central
    // settings (korvex::ReadPolicy) gave, over the defaults. The names below are the program's
    // names of its parts; each is that part of SettingsValue, not a copy.
    korvex::Settings SettingsValue;
    korvex::ExerciseList &Additions = SettingsValue.lists[0], &Subtractions = SettingsValue.lists[1],
                         &Completes = SettingsValue.lists[2], &Multiplications = SettingsValue.lists[3],
                         &Divisions = SettingsValue.lists[4];
    korvex::NormTable& Levels = SettingsValue.Levels;
    QString &UserName = SettingsValue.keys[0], &SendDataPassword = SettingsValue.keys[1],
            &ExamPassword = SettingsValue.keys[2], &ExercisePassword = SettingsValue.keys[3],
            &ShutdownPassword = SettingsValue.keys[4], &UpdatePassword = SettingsValue.keys[5],
            &StatisticsPassword = SettingsValue.keys[6];
    QString &ServerURL = SettingsValue.ServerURL, &ProxyServer = SettingsValue.ProxyServer,
            &ProxyUser = SettingsValue.ProxyUser, &ProxyPassword = SettingsValue.ProxyPassword;
    qint32& ProxyPort = SettingsValue.ProxyPort;
    // The school's posting key from the settings file (empty: none), sent with every post.
    QString& PostingKey = SettingsValue.PostingKey;
    qint32& KeepDeliveredDays = SettingsValue.KeepDeliveredDays;
    // Which values of the server tab the school's central settings set (korvex::kPolicyNames),
    // as last loaded.
    std::array<bool, korvex::kPolicyCount> PolicySet{};
    QString SendPasswordEntry, ResultRecord;

    QRandomGenerator Random;

    // --- Controls ------------------------------------------------------------------------------
    TPanel *pKORVEX = nullptr, *pExercise = nullptr, *pRelax = nullptr, *pTransmitter = nullptr,
           *pDataBase = nullptr, *pSetPass = nullptr;

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr;
    QLineEdit *eName = nullptr, *eEducationID = nullptr;
    QDateEdit* dtpKORVEX = nullptr;
    QPushButton *btnAddition = nullptr, *btnSubtraction = nullptr, *btnComplete = nullptr,
                *btnMultiplication = nullptr, *btnDivision = nullptr, *btnSendDatas = nullptr;
    QGroupBox *gbClass = nullptr, *gbType = nullptr, *gbOptions = nullptr;
    QRadioButton *rbBegin = nullptr, *rbEnd = nullptr;
    QCheckBox *cbDatas = nullptr, *cbExercise = nullptr, *cbTime = nullptr;
    TClickLabel* lCurrentYear = nullptr;
    QLabel* lMode = nullptr;

    QLabel *lExercise = nullptr, *lMinute = nullptr, *lDatas = nullptr, *lX = nullptr,
           *lOperator = nullptr, *lY = nullptr, *lEqual = nullptr, *lZ = nullptr;
    QLabel *lScore = nullptr, *Label4 = nullptr;

    QTimer* timerKORVEX = nullptr;
    THttpClient* httpKORVEX = nullptr;
    TfrmSendDatas* frmSendDatas = nullptr;
    // Which records of the local results file the server has confirmed, and the sending of the
    // others in the background (shell/receipts.cpp).
    TReceiptKeeper* Receipts = nullptr;
    // Asked for a teacher's login when the server hands the database out only with one.
    TfrmServerLogin* frmServerLogin = nullptr;

    // Upload list.
    QTableView* sgTransmitter = nullptr;
    TRecordRowsModel* sgTransmitterRows = nullptr;

    // Settings panel.
    QTabWidget* pgSettings = nullptr;
    QWidget *tsUser = nullptr, *tsServerAndProxy = nullptr;
    QLineEdit *eUserName = nullptr, *eExam = nullptr, *eExercise = nullptr, *eShutdown = nullptr,
              *eSendData = nullptr, *eUpdate = nullptr, *eAdmin = nullptr;
    QLineEdit *eServerURL = nullptr, *eProxyServer = nullptr, *eProxyPort = nullptr,
              *eProxyUser = nullptr, *eProxyPassword = nullptr;
    QPushButton *btnSet = nullptr, *btnCancel = nullptr, *Button1 = nullptr, *btnCancel2 = nullptr;
    // On the server tab, shown when the school's IT sets some of its values.
    QLabel* lPolicy = nullptr;

    // Statistics panel: the database table, the filter and its result.
    QTabWidget* pcStatistics = nullptr;
    QWidget *tsTests = nullptr, *tsFilter = nullptr, *tsDiagram = nullptr;
    QTableView *sgTests = nullptr, *sgFilter = nullptr;
    TStatisticsModel *sgTestsRows = nullptr, *sgFilterRows = nullptr;
    QLabel *Label6 = nullptr, *lWhat = nullptr;
    QComboBox *cbBasic = nullptr, *cbPupil = nullptr, *cbClass = nullptr, *cbTerm = nullptr, *cbWhat = nullptr,
              *cbFClass = nullptr;
    QCheckBox *cbFName = nullptr, *cbPClass = nullptr, *cbFBirthDate = nullptr, *cbFEducationID = nullptr;
    QLineEdit *eFName = nullptr, *eFEducationID = nullptr;
    QDateEdit* dtpBirthDate = nullptr;
    QPushButton *btnFilter = nullptr, *btnCSV = nullptr;
    // The diagram tab: the picture is painted on every switch to the tab, shown and printed.
    TPictureLabel* imgKORVEX = nullptr;
    QPushButton* btnPrint = nullptr;
    QImage Picture;
    // FirstSeries, SecondSeries and SlotCount.
    korvex::DiagramSeries Series;

    // --- Start and window ----------------------------------------------------------------------
    void FormCreate();
    void FormActivate();
    void FormClose();
    void SetSchoolYearLabel();
    void lCurrentYearClick();
    void EnableClassOperations();
    void EnableOperation(int operation);
    void ClickOnClass();

    // The mode is the text of lMode.
    QString Mode() const { return lMode->text(); }
    bool IsExamMode() const;
    bool IsPracticeMode() const;
    // Stay-on-top and window frame switches keep the window visible, centred and 800 x 600.
    void SetStayOnTop(bool on);
    bool StaysOnTop() const;
    void SetDialogBorder(bool on);
    bool HasDialogBorder() const;
    bool FieldsMasked() const;
    // Kiosk, for the exam session (--kiosk): the window covers the primary display with the
    // 800 x 600 client area in its middle, and refuses every close request from outside. It
    // stays so for the program's life. Defined in shell/kiosk.cpp.
    void SetKiosk();
    bool Kiosk = false;
    // The window system destroyed the window from outside: the program ends, as closing it does,
    // with its own exit code (the exam session ends with it).
    void WindowDestroyedFromOutside();

    // --- Command words -------------------------------------------------------------------------
    void eNameChange();
    void eEducationIDChange();
    void dtpKORVEXChange();
    void CheckEntryFields();

    // --- Drill run -----------------------------------------------------------------------------
    void btnAdditionClick();
    void btnSubtractionClick();
    void btnCompleteClick();
    void btnMultiplicationClick();
    void btnDivisionClick();
    void StartOperation();
    void NextExercise();
    void ShowExerciseNumber();
    void EndOperation();
    void EndSeries();
    void pRelaxClick();
    // Percentage of correct answers against the norm of a class (1 to 8) and operation (1 to 5).
    std::optional<quint16> Percentage(int correct, int classNo, int operation) const;

    // --- Answer entry and countdown ------------------------------------------------------------
    // Sees every key before the focused control; setting Key to 0 swallows it.
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void CheckAnswer();
    void timerKORVEXTimer();
    void ShowTimeLeft();

    // --- Results and transfer ------------------------------------------------------------------
    void BuildResultRecord();
    // False, after an input/output message, when the local results file cannot be written.
    bool AppendResultRecord();
    void btnSendDatasClick();
    void SendResultRecord();
    void DownloadDatabase();
    void LoadUploadList();
    void sgTransmitterDblClick();

    // --- Settings ------------------------------------------------------------------------------
    enum class SettingsSection { Users, ServerAndProxy };
    void LoadSettings();
    // False, after a message, when the settings file could not be written.
    bool SaveSettings(SettingsSection section);
    void btnSetClick();
    void btnCancelClick();
    // The settings in memory as one value, and back.
    korvex::Settings CurrentSettings() const { return SettingsValue; }
    void UseSettings(const korvex::Settings& values) { SettingsValue = values; }
    // The settings panel's edits of keys 0 to 6, and of the server tab in the order of its lines.
    std::array<QLineEdit*, korvex::kKeyCount> KeyEdits() const;
    std::array<QLineEdit*, 5> ServerAndProxyEdits() const;

    // --- Statistics ----------------------------------------------------------------------------
    // A load that takes longer than about ProgressDelay shows a box with the records read so far
    // (korvexLoadProgress), told at most once every ProgressInterval (each time it repaints); the
    // window repaints meanwhile and takes no input.
    void LoadStatistics();
    std::chrono::milliseconds ProgressDelay{500};
    std::chrono::milliseconds ProgressInterval{40};
    void cbBasicChange();
    void cbPupilChange();
    void cbClassChange();
    void ShowPupilFields(bool shown);
    void ShowTermFields(bool shown);
    // The choices of the filter tab as the filters read them.
    korvex::FilterChoices CurrentFilterChoices() const;
    void btnFilterClick();
    void btnCSVClick();
    // After an export: where the file is, in one box that offers to open its folder in the
    // system's file manager.
    void TellExported(const QString& path);
    // The diagram choices of the filter tab, read when the picture is drawn.
    korvex::DiagramChoices CurrentDiagramChoices() const;
    void pcStatisticsChange();
    void btnPrintClick();
    // Prints the picture as last drawn on one landscape page of the printer.
    void PrintDiagram(QPrinter& printer);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildStartPanel();
    void BuildExercisePanel();
    void BuildRelaxPanel();
    void BuildUploadListPanel();
    void BuildSettingsPanel();
    void BuildStatisticsPanel();
    void BuildDiagramTab();
    // Tab order, arrow and Return keys, and the names a screen reader reads (shell/keyboard.cpp).
    void BuildKeyboardOrder();
    void CreateSendDataDialog();
    void CreateServerLoginDialog();
    void StartButtonOperation(int operation);
    const korvex::ExerciseList& ExamList(int operation) const;
    QPushButton* OperationButton(int operation) const;
    QLabel* AnswerLabel() const;
    void ShowPanel(TPanel* shown, TPanel* hidden);
    void ApplyWindowFlags(Qt::WindowFlags flags);

    // Keys go where the pupil looks: the window and its modal boxes are activated when they show,
    // and a closing box hands the keys back to the window it belongs to.
    void ActivateForKeys(QWidget* window);
    void FollowModalBox(QWidget* box, QEvent::Type type);

    std::unique_ptr<TWindowGoneWatch> m_windowGone;
    bool m_shownOnce = false;
};

// Switches the window's stay-on-top style off while a modal box of its own is open, and back as it
// was when the box is gone (after the statistics command it stays off).
class StayOnTopPause {
public:
    explicit StayOnTopPause(TfrmKORVEX& window) : m_window(window), m_wasOnTop(window.StaysOnTop())
    {
        m_window.SetStayOnTop(false);
    }
    ~StayOnTopPause() { m_window.SetStayOnTop(m_wasOnTop); }
    StayOnTopPause(const StayOnTopPause&) = delete;
    StayOnTopPause& operator=(const StayOnTopPause&) = delete;

private:
    TfrmKORVEX& m_window;
    bool m_wasOnTop;
};
