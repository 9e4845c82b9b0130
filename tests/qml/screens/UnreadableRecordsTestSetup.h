#pragma once

#include "testsupport/HomeTestSetup.h"

namespace quorin::test {

// The home page's set-up over a settings store whose offline download records cannot be read: a
// list cut short, as a crash or a damaged disk leaves it. The download manager starts over it, as
// the client does.
// No Q_OBJECT: it adds nothing the test program calls by name.
class UnreadableRecordsTestSetup : public HomeTestSetup
{
public:
    static constexpr const char *StoredRecords = R"([{"lectureId":"lec-1","title":"Kept)";

protected:
    void registerControllers() override;
};

} // namespace quorin::test
