/*
 * Reads resident memory from procfs text, peak memory and processor time from system calls.
 */
#include "bench/memory.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <ctime>
#include <sys/resource.h>

long ResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:   5120 kB" becomes 5120: label cut, padding trimmed, unit split off.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux already gives this in kilobytes.
    return usage.ru_maxrss;
}

double ProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}
