#include "testsupport/AnotherAccount.h"

#include <sys/fsuid.h>
#include <sys/types.h>

namespace quorin::test {
namespace {

constexpr uid_t kNobody = 65534;

// setfsuid() answers with the previous user whether or not it switched: asking again tells.
uid_t currentFileSystemUser()
{
    return uid_t(setfsuid(uid_t(-1)));
}

} // namespace

AnotherAccount::AnotherAccount()
    : m_previous(unsigned(currentFileSystemUser()))
{
    (void)setfsuid(kNobody);
    m_active = currentFileSystemUser() == kNobody && m_previous != kNobody;
}

AnotherAccount::~AnotherAccount()
{
    (void)setfsuid(uid_t(m_previous));
}

} // namespace quorin::test
