#pragma once

#include "testsupport/HomeTestSetup.h"
#include "testsupport/SmallVolume.h"

#include <memory>

namespace quorin::test {

// The home page's set-up over a settings store on a small volume of its own, full to its last
// byte when the download manager starts, as a disk filled by other programs: its list of two
// downloaded lectures ("lec-1" and "lec-2", of course "c-1") reads whole, the file a download of an
// earlier, damaged list left ("lec-9") is still offered, unanswered when the client last quit, and
// another part of the client has already failed to write the store, as every start on a full disk
// does. Mounting needs root; without it the volume is not mounted, the store stays where it is,
// and the test skips.
class FullDiskRecordsTestSetup : public HomeTestSetup
{
    Q_OBJECT

public:
    FullDiskRecordsTestSetup();
    ~FullDiskRecordsTestSetup() override;

    [[nodiscard]] Q_INVOKABLE bool volumeMounted() const;
    // Why the volume is not mounted; empty when it is.
    [[nodiscard]] Q_INVOKABLE QString volumeError() const;
    // Gives back the room the filler took.
    [[nodiscard]] Q_INVOKABLE bool makeRoom();
    // Whether the lecture's downloaded file is on disk.
    [[nodiscard]] Q_INVOKABLE bool fileOnDisk(const QString &lectureId) const;
    // The list of downloads as the store's file holds it, whatever this process has pending.
    [[nodiscard]] Q_INVOKABLE QString recordsOnDisk() const;

protected:
    void registerControllers() override;

private:
    std::unique_ptr<SmallVolume> m_volume;
};

} // namespace quorin::test
