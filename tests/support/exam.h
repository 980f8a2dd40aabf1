#pragma once
// A whole exam through the window, as a teacher and a pupil run it, and the send dialog.

#include "shell/uMain.h"
#include "tests/support/http_server.h"

#include <QDate>
#include <QList>
#include <QString>

class ModalAnswerer;

struct ExamPupil {
    QString name = QStringLiteral("kiss anna");
    QString educationId = QStringLiteral("12345678901");
    QDate birthDate;  // sets the class: (days of age + 206) / 365 - 7
};

// How the pupil answers one operation: `right` right answers, then `wrong` wrong ones, then the
// time runs out; 75 answers in all end the run at once.
struct ExamAnswers {
    int right = 0;
    int wrong = 0;
    // The record's counts for these answers.
    int Reached() const { return right + wrong >= 75 ? 75 : right + wrong + 1; }
};

// Ctrl+F12, the administrator name and the exam word typed key by key.
void StartExamMode(TfrmKORVEX& w, const QString& userName = QStringLiteral("tovak"),
                   const QString& examWord = QStringLiteral("vorb"));
// Types the pupil's name and identifier and sets the birth date.
void EnterPupil(TfrmKORVEX& w, const ExamPupil& pupil);
// Runs the operations of the exam in order, one entry of `answers` per operation, clicking the
// rest panel between them, until the send button shows. The window must be shown.
void RunExamOperations(TfrmKORVEX& w, const QList<ExamAnswers>& answers);
// All three: exam mode, the pupil's data, every operation.
void RunExam(TfrmKORVEX& w, const ExamPupil& pupil, const QList<ExamAnswers>& answers);

// A finished exam without running it: the start panel as EndSeries leaves it, for a class-4 pupil
// "aaa bbb" at the beginning of 2021/2022 with fixed counts.
void FinishExamDirectly(TfrmKORVEX& w);

// A shown window with an exam finished directly, whose posts go to a local test server.
struct FinishedExam {
    TestHttpServer server;
    TfrmKORVEX w;
    FinishedExam();
};

// Queues the answer to the send dialog: the password typed into ePassword, then btnSend clicked
// (or Enter pressed in the edit).
void AnswerSendDialog(ModalAnswerer& answers, const QString& password, bool withEnter = false);
