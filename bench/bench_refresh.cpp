// Prints what a teacher's refresh of the database copy moves and costs: a district's 1,000,000
// records downloaded whole, then 1,000 new records fetched by a refresh, against the package's
// nginx on this machine's loopback (started with tests/support/korvex_nginx.sh, as the tests do).
// Bytes moved are the answer bodies received; times are ratios to a floor measured in the same
// run (copying the copy's bytes on the local disk once, which a refresh does too).
//   korvex_bench_refresh [records] [new records]
// With KORVEX_BENCH_SERVER=https://127.0.0.1:PORT/ and KORVEX_BENCH_CA=ca.pem (a server started
// beforehand, e.g. for the Windows build under Wine), the server's file is KORVEX_BENCH_FILE.

#include "transfer/http_client.h"
#include "transfer/range.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Runs the work once and returns elapsed time, not processor time, so waits for the network and
// the disk are included.
double Seconds(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e9;
}

QByteArray Records(qint64 first, qint64 count)
{
    QByteArray bytes;
    // A line is 77 bytes plus the digits of its number, so 84 bytes fit numbers of seven digits:
    // record 1000000 takes exactly 84. Longer numbers only make the array grow.
    bytes.reserve(count * 84);
    // The content depends on the number alone, so consecutive calls join without a seam:
    // Records(0, 3) followed by Records(3, 2) gives the same bytes as Records(0, 5).
    for (qint64 i = first; i < first + count; ++i)
        bytes += "e,2021/2022,4,Tanulo " + QByteArray::number(i) + ",2012.05.03.," + QByteArray::number(10000000000 + i) +
                 ",40,35,38,30,33,30,25,20,22,18\r\n";
    return bytes;
}

bool Append(const QString& path, const QByteArray& bytes, qint64 secondsAgo)
{
    QFile file(path);
    // The flush has to come before the time is set, since a buffered write reaching the disk later
    // would move the modification time to the present again.
    if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    return file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number counts as 0 records.
    const qint64 records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const qint64 added = argc > 2 ? QByteArray(argv[2]).toLongLong() : 1000;
    QTemporaryDir server;
    QTemporaryDir folder;
    QString url = qEnvironmentVariable("KORVEX_BENCH_SERVER");
    QString served = qEnvironmentVariable("KORVEX_BENCH_FILE");
    QString authority = qEnvironmentVariable("KORVEX_BENCH_CA");
    const QString script = QStringLiteral(KORVEX_SOURCE_DIR "/tests/support/korvex_nginx.sh");
    if (url.isEmpty()) {
        QProcess start;
        start.start(QStringLiteral("bash"), {script, QStringLiteral("start"), server.path()});
        // Waits for the script itself to end, so it must leave the server running in the
        // background. Its standard output is used below as the port number and must hold nothing
        // else.
        if (!start.waitForFinished(60000) || start.exitCode() != 0) {
            std::fprintf(stderr, "the server did not start: %s\n", start.readAllStandardError().constData());
            return 1;
        }
        url = QStringLiteral("https://127.0.0.1:%1/").arg(QString::fromLatin1(start.readAllStandardOutput().trimmed()));
        served = server.filePath(QStringLiteral("lib/korvex.dob"));
        authority = server.filePath(QStringLiteral("ca.pem"));
        QProcess hash;
        hash.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("titok")});
        hash.waitForFinished();
        QFile passwords(server.filePath(QStringLiteral("etc/teachers.htpasswd")));
        if (!passwords.open(QIODevice::Append))
            return 1;
        // The file takes one "name:hash" line per user. The name and the password hashed above
        // must stay the same as those the login function below hands out.
        passwords.write("tanar:" + hash.readAllStandardOutput().trimmed() + '\n');
    }
    // Adds the test authority to this process's default TLS settings, so that connections using
    // them accept the server's certificate. This must come before the first download.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(authority));
    QSslConfiguration::setDefaultConfiguration(tls);

    // The district's file, an hour old.
    {
        QFile file(served);
        // Truncates whatever is there, so a file named by KORVEX_BENCH_FILE loses its earlier
        // content.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        // Writes in pieces of at most 100000 records to keep memory low: 250000 records go out as
        // 100000, 100000 and 50000. The block's end closes the file, so all bytes are written
        // before its time is set.
        for (qint64 i = 0; i < records; i += 100000)
            file.write(Records(i, std::min<qint64>(100000, records - i)));
    }
    // Appends nothing and only sets the time back. HTTP modification times count whole seconds, so
    // the hour's gap keeps this state apart from the one after the new records, however fast the
    // run is.
    Append(served, {}, 3600);
    THttpClient client(nullptr);
    const auto login = [](const QString&, const QString&, bool) { return std::optional<TServerLogin>(TServerLogin{"tanar", "titok"}); };
    const QUrl source(url + QStringLiteral("korvex.dob"));
    const QString copy = folder.filePath(QStringLiteral("korvex.dob"));
    const QString earlier = folder.filePath(QStringLiteral("korvex_backup.dob"));

    const double full = Seconds([&] { client.DownloadToFile(source, copy, nullptr, login); });
    // Copied now because LastReport() is read again after the refresh. The validator in this copy
    // is what the refresh passes on with the earlier file.
    const THttpClient::Report fullReport = client.LastReport();
    const qint64 copySize = QFileInfo(copy).size();
    // Only the sizes are compared here; the bytes are checked after the refresh.
    if (copySize != QFileInfo(served).size()) {
        std::fprintf(stderr, "the full download is not the server's file: %s\n", qPrintable(client.LastError()));
        return 1;
    }

    // Numbering goes on from the last record, as if the district's file had simply grown. With the
    // defaults this is 1000 lines of 84 bytes, 84000 in all.
    const QByteArray newRecords = Records(records, added);
    Append(served, newRecords, 0);
    // QFile::rename doesn't overwrite an existing file, so the target name must be free. After the
    // move nothing is left at the path of the copy, and the refresh has to produce it anew.
    QFile::remove(earlier);
    QFile::rename(copy, earlier);
    const double floor = Seconds([&] { QFile::copy(earlier, folder.filePath(QStringLiteral("floor"))); });
    const double refresh = Seconds([&] {
        client.DownloadToFile(source, copy, nullptr, login, {earlier, fullReport.validator});
    });
    const THttpClient::Report report = client.LastReport();
    QFile a(copy), b(served);
    a.open(QIODevice::ReadOnly);
    b.open(QIODevice::ReadOnly);
    // Equal sizes are required first, then the files are compared in pieces of 1 MiB until the
    // first difference.
    bool same = a.size() == b.size();
    while (same && !a.atEnd())
        same = a.read(1 << 20) == b.read(1 << 20);

    QFile earlierFile(earlier);
    earlierFile.open(QIODevice::ReadOnly);
    // Goes to the last kMaxTail bytes, or to the beginning when the copy is shorter than that.
    earlierFile.seek(copySize - std::min(copySize, korvex::transfer::kMaxTail));
    // RangeStart gives a position in the whole copy, so the rest up to its end is the part fetched
    // a second time. It counts toward the goal: with 84000 new bytes and an overlap of 1000, the
    // goal is 85000 and 1.01 times that is 85850.
    const qint64 overlap = copySize - *korvex::transfer::RangeStart(earlierFile.readAll(), copySize);
    const qint64 goal = newRecords.size() + overlap;
    std::printf("refresh of %lld records after %lld new ones, nginx on loopback over HTTPS\n", records, added);
    std::printf("  full download:  %lld bytes received, %.3f s (%.1f x the floor)\n", fullReport.received, full, full / floor);
    std::printf("  refresh:        %lld bytes received in %d requests, %.3f s (%.1f x the floor), joined: %s, copy equals the server's file: %s\n",
                report.received, report.requests, refresh, refresh / floor, report.joined ? "yes" : "no", same ? "yes" : "no");
    std::printf("  new records %lld bytes + overlap %lld bytes = %lld bytes; received / that = %.4f (goal: at most 1.01)\n",
                qint64(newRecords.size()), overlap, goal, double(report.received) / goal);
    std::printf("  floor: a local copy of the %lld-byte copy, %.3f s; bytes moved, full / refresh: %.0f\n", copySize, floor,
                double(fullReport.received) / report.received);
    // Tests the variable and not url, which has been filled in by now. Only a server started here
    // is stopped, and before the return, which deletes the temporary folder it runs from.
    if (qEnvironmentVariableIsEmpty("KORVEX_BENCH_SERVER"))
        QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("stop"), server.path()});
    // Success means that the copy equals the server's file and was joined from the earlier one;
    // the times and the 1.01 goal are only printed.
    return same && report.joined ? 0 : 1;
}
