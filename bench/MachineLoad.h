#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>
#include <sched.h>

// How busy the machine was while a figure was measured: the share of the time of the cores this
// program may run on (all of them unless it is pinned, as busy-run pins it) that went to any work,
// this program's included, from the kernel's counters at the start and at the end. A figure
// measured on a clock is only as good as the cores it got; the benchmarks print this beside each
// such figure.
namespace quorin::bench {

class MachineLoad
{
public:
    MachineLoad() { restart(); }

    void restart() { m_start = read(); }

    // Cores kept busy on average since the start, out of those this program may use; -1 when
    // unknown.
    [[nodiscard]] double busyCores() const
    {
        const Counters end = read();
        const qint64 total = end.total - m_start.total;
        if (total <= 0 || end.total == 0 || m_start.total == 0)
            return -1;
        return double(end.busy - m_start.busy) / double(total) * cores();
    }

    // "load 3.2 of 8 cores" since the start.
    [[nodiscard]] QString text() const
    {
        const double busy = busyCores();
        if (busy < 0)
            return QStringLiteral("load unknown");
        return QStringLiteral("load %1 of %2 cores").arg(busy, 0, 'f', 1).arg(cores());
    }

    // The cores this program may run on.
    [[nodiscard]] static int cores()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
            return QThread::idealThreadCount();
        return CPU_COUNT(&allowed);
    }

private:
    struct Counters
    {
        qint64 busy = 0;
        qint64 total = 0;
    };

    // The lines "cpuN user nice system idle iowait irq softirq steal ..." of /proc/stat for the
    // cores this program may use; idle and iowait are a core's idle time.
    static Counters read()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const bool pinned = sched_getaffinity(0, sizeof(allowed), &allowed) == 0;
        QFile stat(QStringLiteral("/proc/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        Counters counters;
        for (const QByteArray &line : stat.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 9 || !fields.first().startsWith("cpu") || fields.first() == "cpu")
                continue;
            bool numbered = false;
            const int core = fields.first().mid(3).toInt(&numbered);
            if (!numbered || (pinned && !CPU_ISSET(core, &allowed)))
                continue;
            for (int index = 1; index <= 8; ++index) {
                const qint64 ticks = fields.at(index).toLongLong();
                counters.total += ticks;
                if (index != 4 && index != 5)
                    counters.busy += ticks;
            }
        }
        return counters;
    }

    Counters m_start;
};

} // namespace quorin::bench
