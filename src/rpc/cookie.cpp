#include <rpc/cookie.h>

#include <compat/platform.h>
#include <logging.h>
#include <random.h>
#include <support/cleanse.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <cstdio>
#include <istream>

const std::string AUTH_COOKIE_USER = "__cookie__";
const std::string AUTH_COOKIE_FILE = ".cookie";

namespace {

constexpr int COOKIE_SECRET_BYTES = 32;
constexpr size_t MAX_COOKIE_LINE = 4096;

void RemoveQuietly(const fs::path& path)
{
    boost::system::error_code ec;
    fs::remove(path, ec);
}

bool WriteWholeFile(std::FILE* file, const std::string& text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

} // namespace

fs::path AuthCookiePath(bool temp)
{
    std::string name = g_options.GetStringOption("-rpccookiefile", AUTH_COOKIE_FILE);
    if (temp) name += ".tmp";
    return ResolvePathInDataDir(fs::path(name), /*net_specific=*/true);
}

bool CreateAuthCookie(std::string* cookie_out)
{
    // The cookie grants full RPC access: it comes from the strong source and is never
    // readable by other users, not even between creation and rename.
    unsigned char secret[COOKIE_SECRET_BYTES];
    StrongRandomBytes(secret, COOKIE_SECRET_BYTES);
    const std::string cookie = AUTH_COOKIE_USER + ":" + EncodeHex(secret, COOKIE_SECRET_BYTES);
    WipeMemory(secret, sizeof(secret));

    const fs::path temp_path = AuthCookiePath(true);
    std::FILE* file = compat::CreateOwnerOnlyFile(temp_path.string());
    if (file == nullptr) {
        LogMessage("Unable to open cookie authentication file %s for writing\n", temp_path.string());
        return false;
    }
    if (!WriteWholeFile(file, cookie)) {
        RemoveQuietly(temp_path);
        LogMessage("Unable to write cookie authentication file %s\n", temp_path.string());
        return false;
    }

    const fs::path cookie_path = AuthCookiePath(false);
    if (!RenameOverwriting(temp_path, cookie_path)) {
        RemoveQuietly(temp_path);
        LogMessage("Unable to rename cookie authentication file %s to %s\n", temp_path.string(), cookie_path.string());
        return false;
    }
    LogMessage("Generated RPC authentication cookie %s\n", cookie_path.string());

    if (cookie_out) *cookie_out = cookie;
    return true;
}

bool ReadAuthCookie(std::string* cookie_out)
{
    // Only a regular file, opened without waiting: a FIFO would block the reader, and a
    // link to a device would read until memory runs out.
    fsbridge::ifstream file;
    file.open(AuthCookiePath(false), std::ios_base::in, fsbridge::FileKinds::REGULAR_ONLY);
    if (!file.is_open()) return false;
    // A cookie is one short line: a first line longer than this is none.
    std::string cookie;
    char c;
    while (file.get(c) && c != '\n') {
        if (cookie.size() == MAX_COOKIE_LINE) return false;
        cookie += c;
    }
    file.close();

    if (cookie_out) *cookie_out = cookie;
    return true;
}

void DeleteAuthCookie()
{
    try {
        fs::remove(AuthCookiePath(false));
    } catch (const fs::filesystem_error& e) {
        LogMessage("%s: Unable to remove random auth cookie file: %s\n", __func__, fsbridge::FilesystemErrorMessage(e));
    }
}
