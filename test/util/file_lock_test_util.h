// Whether another process can take an exclusive file lock, for the lock tests.
#ifndef TVR_TEST_UTIL_FILE_LOCK_TEST_UTIL_H
#define TVR_TEST_UTIL_FILE_LOCK_TEST_UTIL_H

#include <fs.h>

#include <sys/wait.h>
#include <unistd.h>

// A forked child tries the lock with a fresh open, as another process would make (the
// open-file table is inherited). Its exit status: 0 when it got the lock, 1 when not.
inline int LockFromChild(const fs::path& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        fsbridge::ExclusiveFileLock lock(path);
        _exit(lock.TryAcquire() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif // TVR_TEST_UTIL_FILE_LOCK_TEST_UTIL_H
