// The store keeps SQLite's locks on its files for as long as it uses them:
// another process must always see this one as a user of the store, or it
// would reset the shared wal-index under it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StoreFixture.h"

namespace plx::mapi {
namespace {

// SQLite's "dead man switch" byte of the -shm file: every connection that has
// the wal-index open holds a shared lock on it.
constexpr off_t kShmDeadManSwitch = 128;

// Asked from a child process, since a process never conflicts with its own
// locks: would an exclusive lock on that byte be refused?
bool OtherProcessSeesTheStoreInUse(const std::filesystem::path& shm) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) ::_exit(2);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = kShmDeadManSwitch;
        probe.l_len = 1;
        if (::fcntl(fd, F_GETLK, &probe) != 0) ::_exit(3);
        ::_exit(probe.l_type == F_UNLCK ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class StoreLockTest : public test::StoreFixture {};

TEST_F(StoreLockTest, ReadsThroughTheObjectModelKeepTheSharedLocks) {
    const std::filesystem::path shm = StoreFilePath(m_dir).string() + "-shm";
    // Enough calls for every connection to have read and reused its snapshot.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(AddMessage(StandardFolder::Inbox, u"m", 1000 + i).empty(), false);
        EXPECT_EQ(ContentsOf(Folder(StandardFolder::Inbox)).size(),
                  static_cast<std::size_t>(i + 1));
    }
    EXPECT_TRUE(OtherProcessSeesTheStoreInUse(shm));
}

}  // namespace
}  // namespace plx::mapi
