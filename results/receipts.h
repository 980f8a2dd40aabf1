#pragma once
// What the program knows of each record of the local results file: waiting (not yet confirmed by
// the central server) or delivered (the server's receipt came), and when. "korvex.dod" itself
// stays as it is; this lives beside it in "korvex_receipts.dat", a text file of the program's:
//
//   KORVEX receipts 1
//   W <key>                        waiting
//   D <key> 2027-01-04T17:30:00Z   delivered: the server's receipt came at that moment (UTC)
//   E <key> 2027-01-04T17:30:00Z   counted as delivered without a receipt: it stood in the file
//                                  before the program kept receipts, or was edited in by hand;
//                                  the moment is when the program first saw it so
//
// A key is a record's fingerprint (RecordKey); the server keeps identical records once, so they
// share one key and one state. The file is written whole (atomically, by rename) at start when
// anything changed, and grows by one "D" line, flushed to the disk, for each receipt: a later
// line of a key replaces what earlier ones said. A crash loses at most the last receipt, whose
// record is then sent once more (the server answers that as a duplicate).
//
// The rules when the file and "korvex.dod" disagree (Reconcile):
// - No file, and records in "korvex.dod": they stood there before the program kept receipts. They
//   count as delivered ("E"): the earlier program told of every failure and the teacher could send
//   from the upload list, and sending a PC's whole history again would put back into the central
//   database records that were erased there or belong to a database started afresh. No folder
//   without records gets a file at start.
// - A record the file does not know counts as waiting when it stands after every record the file
//   knows: it was appended after the file was last written (an exam whose post never got its
//   receipt, also when the program ended before it could write anything). One that stands before
//   or between known records was edited in by hand and counts as delivered ("E").
// - A file that is empty, cut short, of another program or of another "korvex.dod": every line
//   that reads as an entry is used, the rest is passed over, and the rule above places the records
//   it does not know; so no waiting record is ever taken for delivered, and what cannot be told
//   is sent again, oldest first and a few a second, for the server to answer as duplicates.
// - Keys of the file that "korvex.dod" no longer holds are dropped.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <optional>
#include <vector>

namespace korvex {

inline const QByteArray kReceiptsHeader = QByteArrayLiteral("KORVEX receipts 1");

// The fingerprint of a record: the first 16 bytes of the SHA-256 of its line as the results file
// holds it (8-bit, trimmed of spaces and control characters), as 32 lower-case hexadecimal digits.
QByteArray RecordKey(QByteArrayView lineBytes);

class Receipts {
public:
    enum class State : char { Waiting = 'W', Delivered = 'D', Earlier = 'E' };
    struct Entry {
        State state = State::Waiting;
        QDateTime when;  // UTC; invalid while waiting
    };

    // The records of the results file (their keys, in file order, identical ones repeated) against
    // the receipts file's bytes (nothing: there is no file), as the rules above say. `now` is the
    // moment given to records that become "E".
    static Receipts Reconcile(const std::vector<QByteArray>& fileKeys, const std::optional<QByteArray>& stateBytes,
                              const QDateTime& now);

    // The whole file for the records known, in their order.
    QByteArray FileBytes() const;
    // The line appended for a receipt.
    static QByteArray ReceiptLine(const QByteArray& key, const QDateTime& when);

    bool Knows(const QByteArray& key) const { return m_entries.contains(key); }
    // A key not known counts as waiting.
    Entry EntryOf(const QByteArray& key) const { return m_entries.value(key); }
    bool IsWaiting(const QByteArray& key) const { return EntryOf(key).state == State::Waiting; }
    qsizetype Count() const { return m_order.size(); }
    const std::vector<QByteArray>& Keys() const { return m_order; }

    // A record appended to the results file: waiting, unless it is one the file already holds.
    void Appended(const QByteArray& key);
    void Delivered(const QByteArray& key, const QDateTime& when);

    // The delivered records (receipt or "E") whose moment lies before `cutoff`.
    QSet<QByteArray> DeliveredBefore(const QDateTime& cutoff) const;
    void Remove(const QSet<QByteArray>& keys);

private:
    QHash<QByteArray, Entry> m_entries;
    std::vector<QByteArray> m_order;
};

// The entries of a receipts file's bytes in the order their keys first appear, a later line of a
// key replacing an earlier one; lines that do not read as an entry are passed over, and a file
// without the header line holds none.
std::vector<std::pair<QByteArray, Receipts::Entry>> ReadReceipts(QByteArrayView bytes);

// The bytes of the results file without the lines of the given records: every other byte (other
// lines, their line ends, a last line without one) stays as it was.
QByteArray WithoutRecords(QByteArrayView resultsFile, const QSet<QByteArray>& keys);

}  // namespace korvex
