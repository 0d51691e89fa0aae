// Cookie authentication: a random secret in a file of the data directory that clients
// on the same machine present as their HTTP basic-authentication credentials.
#ifndef TVR_RPC_COOKIE_H
#define TVR_RPC_COOKIE_H

#include <fs.h>

#include <string>

// The user-name part of every cookie.
extern const std::string AUTH_COOKIE_USER;
// The default file name, placed in the network's data directory.
extern const std::string AUTH_COOKIE_FILE;

// The cookie file's path from "-rpccookiefile", or that of its temporary file (the
// same text with ".tmp" appended) when temp is set.
fs::path AuthCookiePath(bool temp = false);

// Writes a new cookie "__cookie__:<64 hex digits>" owner-only into the temporary file
// and renames it over the cookie file, so that readers see a whole cookie or none.
// False, with a log line and no temporary file left behind, when either step fails.
bool CreateAuthCookie(std::string* cookie_out = nullptr);
// The cookie file's first line; false when the file cannot be opened.
bool ReadAuthCookie(std::string* cookie_out = nullptr);
// Removes the cookie file; a missing file is no error, and failures are only logged.
void DeleteAuthCookie();

#endif // TVR_RPC_COOKIE_H
