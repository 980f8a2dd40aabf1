#pragma once
// The receipts of the local results file's records (results/receipts.h says the file and its
// rules), and the sending of the waiting ones in the background: at start and after each post
// that got a receipt, oldest first, one post at a time and at most five a second, without a
// password, without a word to the pupil and without holding the window. It stops at the first
// failure (the next start tries again); a record the server refuses as malformed (400) stays
// waiting and the sending goes on with the next. No post starts while a run's countdown goes.

#include "results/receipts.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <chrono>
#include <vector>

class TfrmKORVEX;

class TReceiptKeeper : public QObject {
    Q_OBJECT
public:
    explicit TReceiptKeeper(TfrmKORVEX* window);

    // At start, once: ReadFiles, then StartSending. It runs from the event loop after the
    // window's first paint (or a second after the start, for a window never shown), so that the
    // window shows and takes keys first, whatever the files hold.
    void Load();
    // Once, before anything that needs them (every call below does it first): reads both files,
    // writes the receipts file anew when it does not tell what the results file holds (never in a
    // folder without results), and removes from the results file the delivered records older
    // than KeepDeliveredDays.
    void ReadFiles();

    // Before a record is appended to the results file: the receipts file exists, so that the
    // record, standing after every record it knows, counts as waiting even when the program
    // ends before it hears from the server.
    void BeforeAppend();
    void Appended(const QString& record);
    // A post of the record got a receipt: the record is delivered, on the disk at once.
    void Delivered(const QString& record);

    // What is known of a record, by its line's bytes in the results file.
    korvex::Receipts::Entry EntryOf(QByteArrayView lineBytes);
    const korvex::Receipts& State();
    // Records waiting (also those the server would refuse, which the sending passes over).
    qsizetype WaitingCount();

    void StartSending();
    // The upload list's "send every waiting record": StartSending, and when it stops, a message
    // to the teacher with what arrived and what still waits.
    void SendAllWaiting();
    bool Sending() const { return m_sending; }
    // Load has run: the start's sending has begun (and maybe ended).
    bool Loaded() const { return m_loaded; }

    // At most one post starts per interval; while a run's countdown goes, the sending looks again
    // after `runPause`.
    std::chrono::milliseconds interval{200};
    std::chrono::milliseconds runPause{500};

signals:
    // A record's state changed.
    void Changed();
    // The sending stopped: after every waiting record, or at a failure.
    void SendingStopped(int delivered, bool failed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Record {
        QString text;
        QByteArray key;
        bool sendable = true;  // the server's rule takes it (RecordProblem)
    };
    QString ResultsPath() const;
    QString ReceiptsPath() const;
    bool WriteWhole();
    void Remember(const QString& text, const QByteArray& key);
    void KeepOnlyRecent();
    void SendNext();
    void Stop(bool failed);

    TfrmKORVEX* m_window;
    korvex::Receipts m_state;
    std::vector<Record> m_records;  // the results file's records in its order, each key once
    bool m_fileExists = false;
    bool m_read = false;
    bool m_unreadable = false;  // the receipts file is there but cannot be read: left alone
    bool m_loaded = false;

    bool m_sending = false;
    bool m_tellTeacher = false;
    std::vector<size_t> m_queue;  // indexes into m_records
    size_t m_next = 0;
    int m_deliveredNow = 0;
    QElapsedTimer m_lastStart;
};
