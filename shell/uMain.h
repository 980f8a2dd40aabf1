#pragma once
// The main window: every screen of the program is one of its full-size panels, and it owns all
// of the program's state.

#include "drill/exercises.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>
#include <array>

class QTabWidget;
class QTableView;
class TRecordRowsModel;
class THttpClient;
class TfrmSendDatas;

// A full-window panel with an optional caption in its middle and a click event.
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

// A label whose text separates its lines by "\r", as the program's texts do.
class TLinesLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TfrmKORVEX : public QWidget {
    Q_OBJECT
public:
    // Creates the window and runs FormCreate with the current directory as AppPath.
    explicit TfrmKORVEX(QWidget* parent = nullptr);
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
    korvex::ExerciseList Additions{}, Subtractions{}, Completes{}, Multiplications{}, Divisions{};
    korvex::NormTable Levels{};

    QString UserName, SendDataPassword, ExamPassword, ExercisePassword, ShutdownPassword,
        UpdatePassword, StatisticsPassword;
    QString ServerURL, ProxyServer, ProxyUser, ProxyPassword;
    qint32 ProxyPort = 0;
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
    void CreateSendDataDialog();
    void StartButtonOperation(int operation);
    const korvex::ExerciseList& ExamList(int operation) const;
    QPushButton* OperationButton(int operation) const;
    QLabel* AnswerLabel() const;
    void ShowPanel(TPanel* shown, TPanel* hidden);
    void ApplyWindowFlags(Qt::WindowFlags flags);
};
