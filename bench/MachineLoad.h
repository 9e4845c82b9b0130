#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

// How busy the machine was while a figure was measured: the share of all cores' time that went to
// any work (this program's included), from the kernel's counters at the start and at the end. A
// figure measured on a clock is only as good as the cores it got; the benchmarks print this beside
// each such figure.
namespace quorin::bench {

class MachineLoad
{
public:
    MachineLoad() { restart(); }

    void restart() { m_start = read(); }

    // Cores kept busy on average since the start, out of all of them; -1 when unknown.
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

    [[nodiscard]] static int cores() { return QThread::idealThreadCount(); }

private:
    struct Counters
    {
        qint64 busy = 0;
        qint64 total = 0;
    };

    // The first line of /proc/stat: user nice system idle iowait irq softirq steal ...; idle and
    // iowait are the cores' idle time.
    static Counters read()
    {
        QFile stat(QStringLiteral("/proc/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
        if (fields.size() < 9 || fields.first() != "cpu")
            return {};
        Counters counters;
        for (int index = 1; index <= 8; ++index) {
            const qint64 ticks = fields.at(index).toLongLong();
            counters.total += ticks;
            if (index != 4 && index != 5)
                counters.busy += ticks;
        }
        return counters;
    }

    Counters m_start;
};

} // namespace quorin::bench
