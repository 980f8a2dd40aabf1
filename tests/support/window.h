#pragma once
// Driving the main window as a user does: keys go to the window, as from the keyboard.

#include "shell/uMain.h"

#include <QByteArray>
#include <QString>

class QComboBox;

// A close request from the window system: the close button of the caption bar, or Alt+F4.
void RequestCloseFromWindowSystem(TfrmKORVEX& w);
// Shows the window and waits until it can take keys.
void ShowWindow(TfrmKORVEX& w);
void PressKey(TfrmKORVEX& w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Ctrl+F12, then the administrator name into eName and the command word into eEducationID, key
// by key, without Enter.
void TypeCommand(TfrmKORVEX& w, const QString& word, const QString& name = QStringLiteral("tovak"));
// Types the characters one key at a time into the focused control.
void TypeText(TfrmKORVEX& w, const QString& text);
// Types the number's digits and Enter during a run.
void AnswerWith(TfrmKORVEX& w, int value);
// The right answer of the exercise on screen.
int RightAnswerOnScreen(const TfrmKORVEX& w);
// The exercise on screen as "X sign Y = Z", e.g. "3 + ?? = 9".
QString ExerciseOnScreen(const TfrmKORVEX& w);
// Double-clicks a row of the upload list as the mouse gives it: press, release, double click, release.
void DoubleClickRow(TfrmKORVEX& w, int row);

// A user's choice in a drop-down list: the item, then its change handler.
void Choose(QComboBox* combo, int index);

// A line of the central database (UTF-8, CR LF) of a pupil born 2012.05.03. with the identifier
// 71234567890; counts are the ten reached and correct counts, comma-separated.
QByteArray DatabaseRecord(const char* kind, const char* year, int classNo, const char* name, const char* counts);
