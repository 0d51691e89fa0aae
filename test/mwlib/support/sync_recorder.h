// Records, while it lives, every sync that passes through compat::SyncDescriptor (the
// file or directory, the file's size or the directory's names at that moment) and the
// events a test adds, such as a host batch commit, in the order they happen. Syncs still
// reach the device.
#ifndef TVR_TEST_MWLIB_SUPPORT_SYNC_RECORDER_H
#define TVR_TEST_MWLIB_SUPPORT_SYNC_RECORDER_H

#include <compat/platform.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

class SyncRecorder
{
public:
    struct Event {
        std::string what; // "file", "directory", or what the test noted
        std::string path;
        uint64_t size{0};
        std::vector<std::string> names;
    };

    SyncRecorder() : m_previous(compat::SetSyncFunction(&Record)) { s_active = this; }
    ~SyncRecorder()
    {
        compat::SetSyncFunction(m_previous);
        s_active = nullptr;
    }
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    void Note(const std::string& what) { events.push_back({what, "", 0, {}}); }
    size_t Count(const std::string& what) const
    {
        size_t n = 0;
        for (const Event& e : events) n += e.what == what ? 1 : 0;
        return n;
    }

    std::vector<Event> events;

private:
    static bool Record(int fd)
    {
        SyncRecorder* self = s_active;
        const bool synced = self->m_previous(fd);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof(target));
        struct stat st {
        };
        const bool known = n > 0 && ::fstat(fd, &st) == 0;
        if (synced && known) {
            const std::string path(target, size_t(n));
            std::vector<std::string> names;
            if (S_ISDIR(st.st_mode)) {
                std::error_code ec;
                for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
                    names.push_back(it->path().filename().string());
                }
            }
            self->events.push_back({S_ISDIR(st.st_mode) ? "directory" : "file", path,
                                    S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size), std::move(names)});
        }
        return synced;
    }

    static inline SyncRecorder* s_active = nullptr;
    compat::SyncFunction m_previous;
};

#endif // TVR_TEST_MWLIB_SUPPORT_SYNC_RECORDER_H
