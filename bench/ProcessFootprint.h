#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// What this process holds at one moment, from the kernel's view of it and from glibc's allocator:
// resident memory, threads, open descriptors by kind, and malloc's arenas.
namespace quorin::bench {

struct ProcessFootprint
{
    qint64 rssKiB = 0;
    // Of it, anonymous memory: the heaps and the threads' stacks, as opposed to mapped files.
    qint64 rssAnonKiB = 0;
    int threads = 0;
    // "socket", "pipe", "eventfd", "memfd", "file", "device", "other".
    QMap<QString, int> descriptors;
    // glibc's arenas: how many, what they hold from the system and how much of it is free.
    int arenas = 0;
    qint64 arenaBytes = 0;
    qint64 arenaFreeBytes = 0;

    [[nodiscard]] int descriptorCount() const
    {
        int count = 0;
        for (const int kind : descriptors)
            count += kind;
        return count;
    }

    static QStringList descriptorKinds()
    {
        return {QStringLiteral("socket"), QStringLiteral("pipe"), QStringLiteral("eventfd"),
                QStringLiteral("memfd"),  QStringLiteral("file"), QStringLiteral("device"),
                QStringLiteral("other")};
    }

    static ProcessFootprint now()
    {
        ProcessFootprint footprint;
        footprint.readStatus();
        footprint.threads =
            int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
        footprint.readDescriptors();
        footprint.readArenas();
        return footprint;
    }

    // The pages of the process's shared libraries it has written to, in KiB: mostly their data as
    // the loader relocated it, private to the process for as long as the library stays loaded.
    static qint64 librariesWrittenKiB()
    {
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        if (!smaps.open(QIODevice::ReadOnly))
            return 0;
        qint64 written = 0;
        bool library = false;
        for (const QByteArray &line : smaps.readAll().split('\n')) {
            // A mapping's first line starts with its address range, "start-end perms ... path"; the
            // lines after it with a field's name and a colon.
            const QByteArray first = line.left(line.indexOf(' '));
            if (first.contains('-') && !first.contains(':'))
                library = line.contains(".so") && line.contains(" /");
            else if (library && line.startsWith("Anonymous:"))
                written += kibOf(line);
        }
        return written;
    }

    // The names of the threads alive now, with how many bear each.
    static QMap<QString, int> threadNames()
    {
        QMap<QString, int> names;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly))
                names[QString::fromUtf8(comm.readAll().trimmed())] += 1;
        }
        return names;
    }

private:
    void readStatus()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rssKiB = kibOf(line);
            else if (line.startsWith("RssAnon:"))
                rssAnonKiB = kibOf(line);
        }
    }

    static qint64 kibOf(const QByteArray &line)
    {
        const QList<QByteArray> fields = line.simplified().split(' ');
        return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
    }

    // The directory's own descriptor, open while it is read, is left out.
    void readDescriptors()
    {
        for (const QString &kind : descriptorKinds())
            descriptors[kind] = 0;
        DIR *folder = ::opendir("/proc/self/fd");
        if (!folder)
            return;
        const int own = ::dirfd(folder);
        while (const dirent *entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            char target[512];
            const QByteArray link = QByteArray("/proc/self/fd/") + entry->d_name;
            const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
            descriptors[kindOf(length > 0 ? QByteArray(target, int(length)) : QByteArray())] += 1;
        }
        ::closedir(folder);
    }

    static QString kindOf(const QByteArray &target)
    {
        if (target.startsWith("socket:"))
            return QStringLiteral("socket");
        if (target.startsWith("pipe:"))
            return QStringLiteral("pipe");
        if (target.contains("[eventfd]"))
            return QStringLiteral("eventfd");
        if (target.startsWith("/memfd:"))
            return QStringLiteral("memfd");
        if (target.startsWith("/dev/"))
            return QStringLiteral("device");
        if (target.startsWith('/'))
            return QStringLiteral("file");
        return QStringLiteral("other");
    }

    // malloc_info's XML: one <heap nr="..."> per arena, each with its <system type="current">
    // bytes and its free chunks in <total type="fast"> and <total type="rest">.
    void readArenas()
    {
#if defined(__GLIBC__)
        char *text = nullptr;
        size_t length = 0;
        FILE *stream = open_memstream(&text, &length);
        if (!stream)
            return;
        const int result = malloc_info(0, stream);
        std::fclose(stream);
        const QByteArray xml(text, qsizetype(length));
        std::free(text);
        if (result != 0)
            return;
        static const QRegularExpression heap(QStringLiteral("<heap nr=\"\\d+\">(.*?)</heap>"),
                                             QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression system(QStringLiteral("<system type=\"current\" size=\"(\\d+)\"/>"));
        static const QRegularExpression freeTotal(
            QStringLiteral("<total type=\"(?:fast|rest)\" count=\"\\d+\" size=\"(\\d+)\"/>"));
        QRegularExpressionMatchIterator heaps = heap.globalMatch(QString::fromUtf8(xml));
        while (heaps.hasNext()) {
            const QString body = heaps.next().captured(1);
            ++arenas;
            const QRegularExpressionMatch current = system.match(body);
            if (current.hasMatch())
                arenaBytes += current.captured(1).toLongLong();
            QRegularExpressionMatchIterator frees = freeTotal.globalMatch(body);
            while (frees.hasNext())
                arenaFreeBytes += frees.next().captured(1).toLongLong();
        }
#endif
    }
};

} // namespace quorin::bench
