#include "downloads/DownloadRecordsState.h"

#include <numeric>
#include <utility>

DownloadRecordsState::Refusal DownloadRecordsState::refusal() const
{
    if (m_reading == Reading::Unreadable)
        return Refusal::StoreUnreadable;
    return awaitsNewList() ? Refusal::AwaitsNewList : Refusal::None;
}

bool DownloadRecordsState::awaitsNewList() const
{
    return m_reading == Reading::Damaged || m_reading == Reading::Lost;
}

void DownloadRecordsState::storeUnreadable()
{
    m_reading = Reading::Unreadable;
}

void DownloadRecordsState::listRead(const QVariant &stored, bool whole, bool offerStored)
{
    // The writer never stores the empty text: a value cut off right after its "=" is no list.
    m_listStored =
        stored.isValid() && !(stored.typeId() == QMetaType::QString && stored.toString().isEmpty());
    m_offerStored = offerStored;
    if (!whole)
        m_reading = Reading::Damaged;
}

bool DownloadRecordsState::someEntriesUnreadable()
{
    // A damaged list says more than that already.
    if (m_reading != Reading::Read)
        return false;
    m_reading = Reading::SomeUnreadable;
    return true;
}

void DownloadRecordsState::listWritten()
{
    m_listStored = true;
}

void DownloadRecordsState::newListWritten()
{
    m_listStored = true;
    m_offerStored = true;
    m_reading = Reading::Read;
}

void DownloadRecordsState::offerUnstored()
{
    m_offerStored = false;
}

bool DownloadRecordsState::readWhole() const
{
    return m_reading == Reading::Read || m_reading == Reading::SomeUnreadable;
}

std::optional<DownloadRecordsState::Search> DownloadRecordsState::beginStartSearch(bool downloadsListed)
{
    if (m_startSearchBegun || !readWhole())
        return std::nullopt;
    // A list that went missing says more than an offer made for an earlier one.
    if (!m_listStored) {
        if (downloadsListed)
            return std::nullopt;
        m_startSearchBegun = true;
        return Search::LostCheck;
    }
    if (!m_offerStored)
        return std::nullopt;
    m_startSearchBegun = true;
    return Search::Offer;
}

quint64 DownloadRecordsState::searchStarted(Search purpose)
{
    m_latestSearch = purpose;
    return ++m_searches;
}

DownloadRecordsState::Change DownloadRecordsState::searchAnswered(quint64 search, const QStringList &paths,
                                                                  const QList<qint64> &sizes)
{
    const qint64 bytes = std::accumulate(sizes.cbegin(), sizes.cend(), qint64(0));
    // An earlier search looked at the folder as it was before the later one started.
    if (search == 0 || search != m_searches)
        return Change::None;
    if (m_latestSearch == Search::Offer) {
        if (!readWhole())
            return Change::None;
        if (paths.isEmpty() && m_offerStored) {
            m_offer = {};
            return Change::OfferEnded;
        }
        if (paths == m_offer.paths && sizes == m_offer.sizes)
            return Change::None;
        m_offer = {paths, sizes, bytes};
        return Change::OfferChanged;
    }
    // A download added meanwhile stored a list: these files are no sign of a lost one any more.
    if (paths.isEmpty() || m_listStored || m_reading != Reading::Read)
        return Change::None;
    m_reading = Reading::Lost;
    return Change::ListLost;
}

DownloadRecordsState::Change DownloadRecordsState::filesClaimed(const QSet<QString> &fileNames)
{
    Offer left;
    for (qsizetype file = 0; file < m_offer.paths.size(); ++file) {
        if (fileNames.contains(m_offer.paths.at(file).section(QLatin1Char('/'), -1)))
            continue;
        left.paths.append(m_offer.paths.at(file));
        left.sizes.append(m_offer.sizes.at(file));
        left.bytes += m_offer.sizes.at(file);
    }
    if (left.paths.size() == m_offer.paths.size())
        return Change::None;
    m_offer = std::move(left);
    return m_offer.paths.isEmpty() ? Change::OfferEnded : Change::OfferChanged;
}

DownloadRecordsState::Offer DownloadRecordsState::endOffer()
{
    if (m_offer.paths.isEmpty())
        return {};
    return std::exchange(m_offer, {});
}
