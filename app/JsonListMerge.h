#pragma once

#include <QString>
#include <optional>

namespace quorin {

// A list kept under one key of the settings store as a JSON array in text (a PDF's strokes), changed
// by an owner over the list it read while the store may hold another since: the list was unknown
// when the owner read it (the file could not be read, so the owner showed none of it), or another
// writer or a copy put back changed it. The owner's change is laid over the stored list entry by
// entry instead of replacing it: the stored entries stay but those the change took away, and the
// entries the change added follow them. Entries are the same when their JSON is, whatever its
// spacing or the order of an object's fields; each keeps its own text. No files.
class JsonListMerge
{
public:
    // The stored list with the change from base to changed laid over it. An empty or absent text
    // is an empty list. None when one of the texts is no JSON array: such lists cannot be merged.
    [[nodiscard]] static std::optional<QString> merged(const QString &base, const QString &changed,
                                                       const QString &stored);
};

} // namespace quorin
