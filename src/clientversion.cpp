/*
 * Supplies the build description and formats the user-agent text from a name, a version number and
 * optional comments.
 */
#include <clientversion.h>

#include <tinyformat.h>

#include <build_info.h>

const std::string PRODUCT_CLIENT_NAME("TolvamereCore");

#ifdef BUILD_GIT_COMMIT
// Literals are joined at compile time, so BUILD_GIT_COMMIT must expand to a quoted string. The
// version text is written by hand and has to follow PRODUCT_CLIENT_VERSION.
const std::string PRODUCT_BUILD_DESCRIPTION("v0.21.5.0-" BUILD_GIT_COMMIT);
#else
// Built outside a git checkout: no commit id to name.
const std::string PRODUCT_BUILD_DESCRIPTION("v0.21.5.0");
#endif

std::string FullVersionString()
{
    return PRODUCT_BUILD_DESCRIPTION;
}

namespace {
std::string FormatVersion(int v)
{
    if (v % 100 == 0) return tinyformat::composeText("%d.%d.%d", v / 1000000, (v / 10000) % 100, (v / 100) % 100);
    return tinyformat::composeText("%d.%d.%d.%d", v / 1000000, (v / 10000) % 100, (v / 100) % 100, v % 100);
}
} // namespace

std::string FormatUserAgent(const std::string& name, int version, const std::vector<std::string>& comments)
{
    std::string out = "/" + name + ":" + FormatVersion(version);
    if (!comments.empty()) {
        out += "(";
        for (std::size_t i = 0; i < comments.size(); ++i) {
            if (i) out += "; ";
            out += comments[i];
        }
        out += ")";
    }
    out += "/";
    return out;
}
