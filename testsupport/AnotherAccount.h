#pragma once

namespace quorin::test {

// While it lives, the calling thread meets files as an account that owns none of the test's (the
// nobody account): a folder of the test's user with mode 0700 cannot be entered, a file with 0600
// cannot be opened. Tests run as root, who enters and opens anything; this changes the thread's
// file-system user only, and gives it back when it ends, so other threads and the rest of the
// test keep theirs.
class AnotherAccount
{
public:
    AnotherAccount();
    ~AnotherAccount();

    AnotherAccount(const AnotherAccount &) = delete;
    AnotherAccount &operator=(const AnotherAccount &) = delete;

    // Whether the thread now meets files as the other account; a test that cannot switch skips.
    [[nodiscard]] bool active() const { return m_active; }

private:
    unsigned m_previous = 0;
    bool m_active = false;
};

} // namespace quorin::test
