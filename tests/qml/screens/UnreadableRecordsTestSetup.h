#pragma once

#include "testsupport/HomeTestSetup.h"

namespace quorin::test {

// The home page's set-up over a settings store whose list of offline downloads was cut short in
// its second record, as a crash or a damaged disk leaves it: the first download ("Kept") still
// reads whole, the second ("Lost") does not, and both have their file in the vault. The download
// manager starts over it, as the client does.
class UnreadableRecordsTestSetup : public HomeTestSetup
{
    Q_OBJECT

public:
    // The stored text, cut in the middle of the second record.
    [[nodiscard]] static QString storedRecords();
    // The size of the file of the download that could not be read.
    static constexpr qint64 LostFileBytes = 3 * 1024 * 1024;

    // Whether the file of each download is on disk.
    [[nodiscard]] Q_INVOKABLE bool keptFileOnDisk() const;
    [[nodiscard]] Q_INVOKABLE bool lostFileOnDisk() const;
    [[nodiscard]] Q_INVOKABLE QString expectedStoredRecords() const { return storedRecords(); }

protected:
    void registerControllers() override;
};

} // namespace quorin::test
