#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <set>
#include <utility>

// What the resource cache's budget and clean-up need to know of its folder, kept in memory: the
// temporary copies with their sizes and write times, their total, and the staging files that the
// clean-up removes by age. The folder also holds the offline vault, tens of thousands of permanent
// copies, so nothing on the publishing path may list it. Not thread-safe: the cache's mutex
// guards it.
class CacheAccount
{
public:
    struct Copy
    {
        qint64 size = 0;
        qint64 modifiedMs = 0;

        friend bool operator==(const Copy &, const Copy &) = default;
    };

    // One listing of the files directly in the root. Permanent copies are passed over by their
    // names alone, unmeasured.
    [[nodiscard]] static CacheAccount fromListing(const QString &root);
    [[nodiscard]] static bool isTemporaryCopyName(const QString &fileName);
    // Segment and prefetch staging files; those of playlists and downloads are never removed by
    // age, since their writers may take longer than that.
    [[nodiscard]] static bool isStagingNameRemovableByAge(const QString &fileName);

    [[nodiscard]] qint64 temporaryBytes() const { return m_temporaryBytes; }
    [[nodiscard]] const QHash<QString, Copy> &copies() const { return m_copies; }
    [[nodiscard]] const QHash<QString, qint64> &stagingFiles() const { return m_stagingFiles; }

    // Reads what lies at the path now (one file, not the folder) and makes its entry follow it.
    void refresh(const QString &path);
    // Takes the listing's word on one path.
    void correctFrom(const CacheAccount &listing, const QString &path);
    void forget(const QString &path);

    // The oldest copy not passed over (oldest write first, equal times by descending path), or
    // an empty text when none is left.
    [[nodiscard]] QString oldestCopy(const QSet<QString> &passedOver) const;

    friend bool operator==(const CacheAccount &left, const CacheAccount &right)
    {
        return left.m_copies == right.m_copies && left.m_stagingFiles == right.m_stagingFiles &&
               left.m_temporaryBytes == right.m_temporaryBytes;
    }

private:
    struct OldestFirst
    {
        bool operator()(const std::pair<qint64, QString> &left, const std::pair<qint64, QString> &right) const
        {
            if (left.first != right.first)
                return left.first < right.first;
            return left.second > right.second;
        }
    };

    void setCopy(const QString &path, Copy copy);
    void removeCopy(const QString &path);

    QHash<QString, Copy> m_copies;
    std::set<std::pair<qint64, QString>, OldestFirst> m_byAge;
    qint64 m_temporaryBytes = 0;
    QHash<QString, qint64> m_stagingFiles; // path to its write time
};
