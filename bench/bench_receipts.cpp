// Figures of the sending of waiting records in the background (not pass/fail):
//   korvex_bench_receipts [--runs N]
// 1. The window's start to its first paint, in a folder without results and in one with 1,000
//    waiting records whose first post the server holds unanswered (medians of N starts, 15 by
//    default), and what the receipts' load at start takes of it.
// 2. The longest the window's event loop waited while 25 waiting records went out.
// 3. An exam morning: the central server (server/korvex.php under php -S) down while 25 records
//    are made on 5 program folders, 5 each, as the exam's send makes them; then the server back,
//    and each folder started once: how long until its records were delivered, how many posts the
//    server got, and what its database holds; a second start of each sends nothing.

#include "common/files.h"
#include "shell/application.h"
#include "shell/receipts.h"
#include "shell/uMain.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray Record(int folder, int n)
{
    return QStringLiteral("v,2024/2025,%1,Tanuló %2 %3,2012.05.03.,7%4,10,9,8,7,6,5,4,3,2,1")
        .arg(n % 8 + 1)
        .arg(folder)
        .arg(n)
        .arg(folder * 100000 + n, 10, 10, QLatin1Char('0'))
        .toLatin1();
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Spin(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Ends at the window's first paint.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock) : m_clock(clock) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            at = m_clock.nsecsElapsed();
        }
        return false;
    }
    bool painted = false;
    qint64 at = 0;

private:
    const QElapsedTimer& m_clock;
};

// A server that answers every post with a receipt (`hold`: takes the connection and never
// answers).
class Server : public QTcpServer {
public:
    explicit Server(bool hold) : m_hold(hold) { listen(QHostAddress::LocalHost, 0); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }
    int posts = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            m_received[socket] += socket->readAll();
            const QByteArray& got = m_received[socket];
            const qsizetype head = got.indexOf("\r\n\r\n");
            if (head < 0 || m_hold)
                return;
            const qsizetype length = got.mid(got.indexOf("Content-Length: ") + 16).split('\r').first().toInt();
            if (got.size() < head + 4 + length)
                return;
            ++posts;
            socket->write("HTTP/1.1 200 OK\r\nKorvex-Receipt: stored\r\nContent-Length: 7\r\nConnection: close\r\n\r\nstored\n");
            socket->disconnectFromHost();
        });
    }

private:
    bool m_hold;
    QHash<QTcpSocket*, QByteArray> m_received;
};

// 1. Start to first paint.
void StartUp(int runs)
{
    std::printf("Start to first paint (offscreen, median of %d starts):\n", runs);
    for (const int waiting : {0, 1000}) {
        std::vector<double> paint, load;
        for (int run = 0; run < runs; ++run) {
            QTemporaryDir folder;
            QDir::setCurrent(folder.path());
            if (waiting > 0) {
                QByteArray results;
                for (int n = 0; n < waiting; ++n)
                    results += Record(0, n) + "\r\n";
                Write(korvex::kResultsFileName, results);
                Write(korvex::kReceiptsFileName, "KORVEX receipts 1\r\n");
            }
            Server server(true);
            QElapsedTimer clock;
            clock.start();
            FirstPaint watch(clock);
            TfrmKORVEX w;
            w.ServerURL = server.url();
            w.installEventFilter(&watch);
            w.show();
            Spin([&] { return watch.painted; }, 5000);
            paint.push_back(watch.at / 1e6);
            // The receipts' part of the start (after the first paint): read both files and
            // reconcile them, as a second reader of the same folder does.
            TReceiptKeeper probe(&w);
            QElapsedTimer part;
            part.start();
            probe.ReadFiles();
            load.push_back(part.nsecsElapsed() / 1e6);
            if (waiting > 0 && w.Receipts->WaitingCount() != waiting)
                std::printf("  (%lld waiting, not %d)\n", static_cast<long long>(w.Receipts->WaitingCount()), waiting);
            QDir::setCurrent(QDir::tempPath());
        }
        std::printf("  %5d waiting records: %7.1f ms to the first paint, the receipts' load (after it) %.2f ms\n", waiting,
                    Median(paint), Median(load));
    }
}

// 2. The event loop while records go out.
void EventLoopWhileSending()
{
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    QByteArray results;
    for (int n = 0; n < 25; ++n)
        results += Record(1, n) + "\r\n";
    Write(korvex::kResultsFileName, results);
    Write(korvex::kReceiptsFileName, "KORVEX receipts 1\r\n");
    Server server(false);
    TfrmKORVEX w;
    w.ServerURL = server.url();
    w.show();
    QElapsedTimer clock, since;
    clock.start();
    since.start();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed());
        since.restart();
    });
    tick.start(5);
    Spin([&] { return server.posts >= 25 && w.Receipts->Loaded() && !w.Receipts->Sending(); }, 20000);
    std::printf("25 waiting records sent in %.2f s (%d posts); the longest wait of the event loop (a 5 ms timer): %.1f ms\n",
                clock.elapsed() / 1000.0, server.posts, longest / 1e6);
    QDir::setCurrent(QDir::tempPath());
}

// Closes every modal box as it opens (the send's failure message).
class BoxCloser : public QObject {
public:
    BoxCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, [] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                box->accept();
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

int PostsIn(const QString& log)
{
    return int(Read(log).count("]: POST /korvex.php"));
}

// 3. The exam morning.
int ExamMorning()
{
    QTemporaryDir docroot;
    QFile::copy(QStringLiteral(KORVEX_SOURCE_DIR "/server/korvex.php"), docroot.filePath(QStringLiteral("korvex.php")));
    QDir(docroot.path()).mkdir(QStringLiteral("lib"));
    const QDir lib(QStringLiteral(KORVEX_SOURCE_DIR "/server/lib"));
    for (const QString& name : lib.entryList(QDir::Files))
        QFile::copy(lib.filePath(name), docroot.filePath(QStringLiteral("lib/") + name));
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);

    BoxCloser closer;
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    QElapsedTimer clock;
    clock.start();
    for (int f = 0; f < 5; ++f) {
        folders.push_back(std::make_unique<QTemporaryDir>());
        QDir::setCurrent(folders.back()->path());
        for (int n = 0; n < 5; ++n) {
            // A pupil's start, and the exam's send after the password: stored, the post fails.
            TfrmKORVEX w;
            w.ServerURL = url;
            w.ResultRecord = QString::fromLatin1(Record(f + 10, n));
            if (w.AppendResultRecord())
                w.SendResultRecord();
        }
    }
    std::printf("Exam morning: 25 records made on 5 folders with the server down (%.2f s)\n", clock.elapsed() / 1000.0);

    const QString log = docroot.filePath(QStringLiteral("php.log"));
    QProcess php;
    php.setProcessChannelMode(QProcess::MergedChannels);
    php.setStandardOutputFile(log);
    php.start(QStringLiteral("php"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-t"), docroot.path()});
    if (!php.waitForStarted(5000)) {
        std::printf("  php -S did not start\n");
        return 1;
    }
    Spin([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(100);
    }, 5000);
    const int postsBefore = PostsIn(log);
    for (int round = 0; round < 2; ++round) {
        for (int f = 0; f < 5; ++f) {
            QDir::setCurrent(folders[f]->path());
            QElapsedTimer start;
            start.start();
            TfrmKORVEX w;
            w.ServerURL = url;
            w.show();
            Spin([&] { return w.Receipts->Loaded() && !w.Receipts->Sending(); }, 20000);
            if (round == 0)
                std::printf("  folder %d, next start: %lld waiting left, done after %.2f s\n", f + 1,
                            static_cast<long long>(w.Receipts->WaitingCount()), start.elapsed() / 1000.0);
        }
        const int posts = PostsIn(log) - postsBefore;
        if (round == 0)
            std::printf("  posts to the server after it came back: %d\n", posts);
        else
            std::printf("  posts after a second start of each folder: %d in all (none more: %s)\n", posts,
                        posts == 25 ? "yes" : "NO");
    }
    QDir::setCurrent(QDir::tempPath());
    const QList<QByteArray> lines = Read(docroot.filePath(QStringLiteral("korvex.dob"))).split('\n');
    QSet<QByteArray> distinct;
    int count = 0;
    for (const QByteArray& line : lines)
        if (!line.trimmed().isEmpty()) {
            ++count;
            distinct.insert(line.trimmed());
        }
    std::printf("  the server's database: %d records, %lld distinct (25 expected, none twice: %s)\n", count,
                static_cast<long long>(distinct.size()), count == 25 && distinct.size() == 25 ? "yes" : "NO");
    php.kill();
    php.waitForFinished();
    return count == 25 && distinct.size() == 25 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TKorvexApplication app(argc, argv);
    int runs = 15;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments[at + 1].toInt());
    StartUp(runs);
    EventLoopWhileSending();
    return ExamMorning();
}
