#include <rpc/util.h>

#include <chainparamsbase.h>

#include <set>

// ---- Arguments

bool RPCArg::IsOptional() const
{
    return m_default.HasText() || m_default.Presence() != Presence::REQUIRED;
}

std::string RPCArg::FirstName() const
{
    return m_names.substr(0, m_names.find('|'));
}

std::string RPCArg::GetName() const
{
    INTERNAL_CHECK(std::string::npos == m_names.find("|"));
    return m_names;
}

std::string RPCArg::ToString(bool oneline) const
{
    if (oneline && !m_summary_override.empty()) return m_summary_override;

    switch (m_type) {
    case Type::STR_HEX:
    case Type::STR:
        return "\"" + FirstName() + "\"";
    case Type::NUM:
    case Type::RANGE:
    case Type::AMOUNT:
    case Type::BOOL:
        return FirstName();
    case Type::OBJ:
    case Type::OBJ_ANY_KEYS: {
        std::string members;
        for (std::size_t i = 0; i < m_inner.size(); ++i) {
            if (i != 0) members += ",";
            members += m_inner[i].ToStringObj(oneline);
        }
        if (m_type == Type::OBJ) return "{" + members + "}";
        return "{" + members + ",...}";
    }
    case Type::ARR: {
        std::string elements;
        for (const RPCArg& inner : m_inner) elements += inner.ToString(oneline) + ",";
        return "[" + elements + "...]";
    }
    }
    INTERNAL_CHECK(false);
    return {};
}

std::string RPCArg::ToStringObj(bool oneline) const
{
    std::string text = "\"" + FirstName();
    text += oneline ? "\":" : "\": ";
    switch (m_type) {
    case Type::STR:
        return text + "\"str\"";
    case Type::STR_HEX:
        return text + "\"hex\"";
    case Type::NUM:
        return text + "n";
    case Type::RANGE:
        return text + "n or [n,n]";
    case Type::AMOUNT:
        return text + "amount";
    case Type::BOOL:
        return text + "bool";
    case Type::ARR: {
        text += "[";
        for (const RPCArg& inner : m_inner) text += inner.ToString(oneline) + ",";
        return text + "...]";
    }
    case Type::OBJ:
    case Type::OBJ_ANY_KEYS:
        // Objects do not nest inside one-line forms.
        break;
    }
    INTERNAL_CHECK(false);
    return {};
}

namespace {

std::string ArgTypeName(RPCArg::Type type)
{
    switch (type) {
    case RPCArg::Type::OBJ:
    case RPCArg::Type::OBJ_ANY_KEYS:
        return "json object";
    case RPCArg::Type::ARR:
        return "json array";
    case RPCArg::Type::STR:
    case RPCArg::Type::STR_HEX:
        return "string";
    case RPCArg::Type::NUM:
        return "numeric";
    case RPCArg::Type::BOOL:
        return "boolean";
    case RPCArg::Type::AMOUNT:
        return "numeric or string";
    case RPCArg::Type::RANGE:
        return "numeric or array";
    }
    return {};
}

std::string PresenceText(const RPCArgDefault& fallback)
{
    if (fallback.HasText()) return ", optional, default=" + fallback.Text();
    switch (fallback.Presence()) {
    case RPCArgPresence::REQUIRED:
        return ", required";
    case RPCArgPresence::OPTIONAL:
        return ", optional";
    case RPCArgPresence::OMITTED:
        break;
    }
    return {};
}

} // namespace

std::string RPCArg::DescribeType() const
{
    // A one-entry list has no type name: at() refuses it.
    const std::string type_name = m_type_texts.empty() ? ArgTypeName(m_type) : m_type_texts.at(1);
    std::string text = "(" + type_name + PresenceText(m_default) + ")";
    if (!m_description.empty()) text += " " + m_description;
    return text;
}

// ---- Help blocks

void HelpSections::AddSection(HelpSection section)
{
    m_left_width = std::max(m_left_width, section.m_left.size());
    m_lines.push_back(std::move(section));
}

void HelpSections::AddArgument(const RPCArg& arg, int indent, HelpNesting nesting)
{
    const std::string pad(indent, ' ');
    const std::string pad_inner(indent + 2, ' ');
    // Members print their key, so they cannot have aliases.
    const std::string key = nesting == HelpNesting::IN_OBJECT ? "\"" + arg.GetName() + "\": " : "";
    const bool top = nesting == HelpNesting::TOP;

    switch (arg.m_type) {
    case RPCArg::Type::STR:
    case RPCArg::Type::NUM:
    case RPCArg::Type::BOOL:
    case RPCArg::Type::AMOUNT:
    case RPCArg::Type::STR_HEX:
    case RPCArg::Type::RANGE: {
        // The numbered line already describes a top-level argument.
        if (top) return;
        std::string left = pad;
        if (!arg.m_type_texts.empty() && nesting == HelpNesting::IN_OBJECT) {
            left += key + arg.m_type_texts.at(0);
        } else if (nesting == HelpNesting::IN_OBJECT) {
            left += arg.ToStringObj(false);
        } else {
            left += arg.ToString(false);
        }
        AddSection({left + ",", arg.DescribeType()});
        return;
    }
    case RPCArg::Type::OBJ:
    case RPCArg::Type::OBJ_ANY_KEYS:
        AddSection({pad + key + "{", top ? "" : arg.DescribeType()});
        for (const RPCArg& inner : arg.m_inner) AddArgument(inner, indent + 2, HelpNesting::IN_OBJECT);
        if (arg.m_type == RPCArg::Type::OBJ_ANY_KEYS) AddSection({pad_inner + "...", ""});
        AddSection({pad + "}" + (top ? "" : ","), ""});
        return;
    case RPCArg::Type::ARR:
        AddSection({pad + key + "[", top ? "" : arg.DescribeType()});
        for (const RPCArg& inner : arg.m_inner) AddArgument(inner, indent + 2, HelpNesting::IN_ARRAY);
        AddSection({pad_inner + "...", ""});
        AddSection({pad + "]" + (top ? "" : ","), ""});
        return;
    }
}

std::string HelpSections::ToString() const
{
    const std::size_t column = m_left_width + 4;
    std::string text;
    for (const HelpSection& s : m_lines) {
        INTERNAL_CHECK(s.m_left.find('\n') == std::string::npos);
        if (s.m_right.empty()) {
            text += s.m_left + "\n";
            continue;
        }
        std::string left = s.m_left;
        left.resize(column, ' ');
        text += left;

        // Continuation lines start at the right column, without their leading blanks.
        const std::string& right = s.m_right;
        std::size_t begin = 0;
        std::size_t line_break = right.find('\n');
        while (true) {
            text += right.substr(begin, line_break == std::string::npos ? std::string::npos : line_break - begin);
            if (line_break == std::string::npos) break;
            text += "\n" + std::string(column, ' ');
            begin = right.find_first_not_of(' ', line_break + 1);
            if (begin == std::string::npos) break;
            line_break = right.find('\n', begin + 1);
        }
        text += "\n";
    }
    return text;
}

// ---- Results

void RPCResult::ToSections(HelpSections& sections, HelpNesting nesting, int indent) const
{
    const std::string pad(indent, ' ');
    const std::string pad_inner(indent + 2, ' ');
    const std::string separator = nesting == HelpNesting::TOP ? "" : ",";
    const std::string key = nesting == HelpNesting::IN_OBJECT ? "\"" + m_key_name + "\" : " : "";
    const auto describe = [this](const std::string& type_name) {
        std::string text = "(" + type_name + (m_optional ? ", optional" : "") + ")";
        if (!m_description.empty()) text += " " + m_description;
        return text;
    };
    const auto scalar = [&](const std::string& value, const std::string& type_name) {
        sections.AddSection({pad + key + value + separator, describe(type_name)});
    };
    switch (m_type) {
    case Type::ELISION:
        sections.AddSection({pad + "..." + separator, m_description});
        return;
    case Type::NONE:
        // null has no key.
        sections.AddSection({pad + "null" + separator, describe("json null")});
        return;
    case Type::STR:
        return scalar("\"str\"", "string");
    case Type::STR_AMOUNT:
    case Type::NUM:
        return scalar("n", "numeric");
    case Type::STR_HEX:
        return scalar("\"hex\"", "string");
    case Type::NUM_TIME:
        return scalar("xxx", "numeric");
    case Type::BOOL:
        return scalar("true|false", "boolean");
    case Type::ARR_FIXED:
    case Type::ARR:
    case Type::OBJ_ANY_KEYS:
    case Type::OBJ:
        break;
    default:
        INTERNAL_CHECK(false);
    }

    // Opening line, members, then the closing line: open-ended containers get a
    // trailing "...", in the others the last member loses its separator.
    const bool is_array = m_type == Type::ARR || m_type == Type::ARR_FIXED;
    const bool open_ended = m_type == Type::ARR || m_type == Type::OBJ_ANY_KEYS;
    sections.AddSection({pad + key + (is_array ? "[" : "{"), describe(is_array ? "json array" : "json object")});
    for (const RPCResult& inner : m_inner) {
        inner.ToSections(sections, is_array ? HelpNesting::IN_ARRAY : HelpNesting::IN_OBJECT, indent + 2);
    }
    INTERNAL_CHECK(!m_inner.empty());
    if (open_ended && m_inner.back().m_type != Type::ELISION) {
        sections.AddSection({pad_inner + "...", ""});
    } else {
        sections.m_lines.back().m_left.pop_back();
    }
    sections.AddSection({pad + (is_array ? "]" : "}") + separator, ""});
}

std::string RPCResultList::FormatResults() const
{
    std::string text;
    for (const RPCResult& result : m_results) {
        text += result.m_cond.empty() ? "\nResult:\n" : "\nResult (" + result.m_cond + "):\n";
        HelpSections sections;
        result.ToSections(sections);
        text += sections.ToString();
    }
    return text;
}

std::string RPCExampleText::Format() const
{
    return m_text.empty() ? m_text : "\nExamples:\n" + m_text;
}

// ---- Methods

RPCHelpMan::RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
                       RPCExampleText examples)
    : RPCHelpMan(std::move(name), std::move(description), std::move(args), std::move(results), std::move(examples),
                 nullptr)
{
}

RPCHelpMan::RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
                       RPCExampleText examples, RPCMethodFn method)
    : m_name(std::move(name)),
      m_method(std::move(method)),
      m_description(std::move(description)),
      m_args(std::move(args)),
      m_results(std::move(results)),
      m_examples(std::move(examples))
{
    // Names and aliases of the positional arguments are unique; empty pieces count too.
    std::set<std::string> named_args;
    for (const RPCArg& arg : m_args) {
        std::size_t begin = 0;
        while (true) {
            const std::size_t bar = arg.m_names.find('|', begin);
            const std::string name = arg.m_names.substr(begin, bar == std::string::npos ? bar : bar - begin);
            INTERNAL_CHECK(named_args.insert(name).second);
            if (bar == std::string::npos) break;
            begin = bar + 1;
        }
    }
}

std::vector<std::string> RPCHelpMan::GetArgNames() const
{
    std::vector<std::string> names;
    names.reserve(m_args.size());
    for (const RPCArg& arg : m_args) names.push_back(arg.m_names);
    return names;
}

bool RPCHelpMan::AcceptsArgCount(std::size_t count) const
{
    std::size_t required = 0;
    for (std::size_t i = m_args.size(); i > 0; --i) {
        if (!m_args[i - 1].IsOptional()) {
            required = i;
            break;
        }
    }
    return required <= count && count <= m_args.size();
}

std::string RPCHelpMan::FormatHelpText() const
{
    std::string text = m_name;
    bool group_open = false;
    for (const RPCArg& arg : m_args) {
        if (arg.m_hidden) break;
        text += " ";
        if (arg.IsOptional()) {
            if (!group_open) text += "( ";
            group_open = true;
        } else {
            if (group_open) text += ") ";
            group_open = false;
        }
        text += arg.ToString(/*oneline=*/true);
    }
    if (group_open) text += " )";
    text += "\n";

    text += m_description;

    HelpSections sections;
    for (std::size_t i = 0; i < m_args.size(); ++i) {
        const RPCArg& arg = m_args[i];
        if (arg.m_hidden) break;
        if (i == 0) text += "\nArguments:\n";
        sections.AddSection({std::to_string(i + 1) + ". " + arg.FirstName(), arg.DescribeType()});
        sections.AddArgument(arg);
    }
    text += sections.ToString();

    text += m_results.FormatResults();
    text += m_examples.Format();
    return text;
}

// ---- Examples

std::string FormatCliHelpExample(const std::string& method, const std::string& args)
{
    return "> tolvamere-cli " + method + " " + args + "\n";
}

std::string FormatRpcHelpExample(const std::string& method, const std::string& args)
{
    const uint16_t port = CreateBaseChainParams(ChainName::MAIN)->RpcPort();
    return "> curl --user myusername --data-binary '{\"jsonrpc\": \"1.0\", \"id\": \"curltest\", \"method\": \"" +
           method + "\", \"params\": [" + args +
           "]}' -H 'content-type: text/plain;' http://127.0.0.1:" + std::to_string(port) + "/\n";
}
