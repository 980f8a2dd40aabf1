#pragma once
// What must hold for any input of the fuzz targets (tests/fuzz/fuzz_target.cpp). The ordinary test
// tests/core/test_fuzz_findings.cpp replays every input the fuzzing found worth keeping
// (tests/fuzz/corpus/) through the same checks, so that a fault found once stays found.
// Each check gives an empty text when the property holds, else what went wrong.

#include <QByteArrayView>
#include <QString>

namespace korvex::fuzz {

// The bytes as "korvex.ini", saved from either tab (the first byte chooses) and read again: no
// section header is lost, a file that read without a fault reads again without one, and the
// values are the old ones with the saved section's new ones.
QString SettingsSaveAndReadAgain(QByteArrayView data);

// The bytes as UTF-16 text: EncodeSetting and DecodeSetting give it back; any text decodes or is
// refused without harm.
QString SecretRoundTrip(QByteArrayView data);

// The program's own layout: texts from the bytes saved on both tabs, in either order and again,
// give exactly the file the program writes, and read back as saved.
QString SectionRewrite(QByteArrayView data);

// School year, name and identifier from the bytes, with a birth date and counts: when the pupil
// fields take the texts and the exam may start, the record built is one the central server takes,
// and its form encoding decodes back to it.
QString RecordFromFields(QByteArrayView data);

// The first-line test of a downloaded database against its plain reading.
QString FirstLineTest(QByteArrayView data);

// The rows of a results file of these bytes, read in pieces of any size, are those of the whole
// file split at its line ends; no row is longer than a record the server takes.
QString UploadLineSplitting(QByteArrayView data);

// The bytes (after two that choose a piece size and a number of threads) as the database copy of
// the statistics, read in pieces of that size by those threads: the same table, report, school
// years and filter results as one piece read by one thread, and both the same as the plain reading
// of tests/support/reference_statistics.h, cell by cell and filter by filter; every kept text is
// the UTF-8 of what it reads as, and each is kept once.
QString StatisticsPieces(QByteArrayView data);

}  // namespace korvex::fuzz
