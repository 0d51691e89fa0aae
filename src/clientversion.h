// The client's name, version number, build description and user-agent text.
#ifndef TVR_CLIENTVERSION_H
#define TVR_CLIENTVERSION_H

#include <string>
#include <vector>

// major * 1,000,000 + minor * 10,000 + revision * 100 + build; also the version of the
// data streams wallet records are written through.
inline constexpr int PRODUCT_CLIENT_VERSION = 210500;

extern const std::string PRODUCT_CLIENT_NAME;
// "v0.21.5.0-" and the short commit id of the source tree ("-dirty" when it had
// uncommitted changes).
extern const std::string PRODUCT_BUILD_DESCRIPTION;

std::string FullVersionString();
// BIP14 form: "/name:0.21.5/" or "/name:0.21.5.1(a; b)/".
std::string FormatUserAgent(const std::string& name, int version, const std::vector<std::string>& comments);

#endif // TVR_CLIENTVERSION_H
