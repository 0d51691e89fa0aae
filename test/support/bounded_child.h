// Runs an operation that must never block in a forked child, killed when it has not
// finished after a generous timeout: a hang fails the one test instead of stalling the
// run. The child's answer comes back as text (an error message, say).
#ifndef TVR_TEST_SUPPORT_BOUNDED_CHILD_H
#define TVR_TEST_SUPPORT_BOUNDED_CHILD_H

#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

constexpr int BOUNDED_CHILD_TIMEOUT_SECONDS = 30;
constexpr rlim_t CHILD_ADDRESS_SPACE = rlim_t{4} << 30;

// The text work returned (or "exception: " and the text of what it threw), or none when
// the child was still running at the timeout (it is killed then) or died.
inline std::optional<std::string> RunInBoundedChild(const std::function<std::string()>& work,
                                                    int timeout_seconds = BOUNDED_CHILD_TIMEOUT_SECONDS)
{
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A read without a bound fails here instead of taking the machine's memory (the
        // sanitizers reserve more address space than this).
        const rlimit memory{CHILD_ADDRESS_SPACE, CHILD_ADDRESS_SPACE};
        setrlimit(RLIMIT_AS, &memory);
#endif
        std::string answer;
        try {
            answer = work();
        } catch (const std::exception& e) {
            answer = std::string("exception: ") + e.what();
        }
        size_t written = 0;
        while (written < answer.size()) {
            const ssize_t n = write(fds[1], answer.data() + written, answer.size() - written);
            if (n <= 0) _exit(2);
            written += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) {
            finished = true; // the child closed its end: it has ended
            break;
        }
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (!finished) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return answer;
}

// Lets the address space of the calling process (a bounded child) grow by at most the
// given bytes from what it holds now, until destroyed: a read without a bound then fails
// inside a tight limit. The limit is relative to what is held, so it holds under the
// sanitizers too, whose shadow memory is reserved at start. Only the soft limit is
// lowered, so that the destructor can put it back.
class AddressSpaceGrowthLimit
{
public:
    explicit AddressSpaceGrowthLimit(rlim_t bytes)
    {
        rlim_t held = 0;
        {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("VmSize:", 0) == 0) held = std::stoull(line.substr(7)) * 1024;
            }
        }
        if (held == 0 || getrlimit(RLIMIT_AS, &m_before) != 0) return;
        rlimit limited = m_before;
        limited.rlim_cur = held + bytes;
        if (m_before.rlim_max != RLIM_INFINITY && limited.rlim_cur > m_before.rlim_max) return;
        m_set = setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceGrowthLimit()
    {
        if (m_set) setrlimit(RLIMIT_AS, &m_before);
    }
    AddressSpaceGrowthLimit(const AddressSpaceGrowthLimit&) = delete;
    AddressSpaceGrowthLimit& operator=(const AddressSpaceGrowthLimit&) = delete;
    bool IsSet() const { return m_set; }

private:
    rlimit m_before{};
    bool m_set = false;
};

// RunInBoundedChild for work that must hold within memory: while it runs, the child's
// address space may grow by at most bytes; "no limit" when that cannot be set.
inline std::optional<std::string> RunInBoundedChildWithGrowthLimit(rlim_t bytes,
                                                                   const std::function<std::string()>& work)
{
    return RunInBoundedChild([&] {
        const AddressSpaceGrowthLimit limit(bytes);
        if (!limit.IsSet()) return std::string("no limit");
        return work();
    });
}

// For a child that must meet the file permissions root would pass over: runs it as
// another user when it runs as root. False when that cannot be done.
inline bool GiveUpRoot()
{
    return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
}

} // namespace test_support

#endif // TVR_TEST_SUPPORT_BOUNDED_CHILD_H
