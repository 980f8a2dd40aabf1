#include "bench/memory.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <ctime>
#include <sys/resource.h>

namespace {

long StatusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return 0;
}

}  // namespace

long ResidentKilobytes()
{
    return StatusKilobytes("VmRSS:");
}

long PeakKilobytes()
{
    // The peak of this program's own memory: the system's count of a process (getrusage) keeps
    // what the process held before it started this program, the parent's memory of a child that
    // was forked from it.
    const long peak = StatusKilobytes("VmHWM:");
    if (peak > 0)
        return peak;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double ProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}
