// Descriptions of RPC methods (their arguments, results and examples) and the help text
// laid out from them. A method's builder makes its RPCHelpMan afresh on every call, so
// the description is the single source of the method's name, arguments and help.
//
// An inconsistent description is a bug of the method definition: it fails a
// NonFatalCheckError, never an RPC error object.
#ifndef TVR_RPC_UTIL_H
#define TVR_RPC_UTIL_H

#include <util/check.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

class JSONRPCRequest;

// Shared help pieces. Inline, so that they are set before any global of a unit that
// includes this header builds its own help texts from them.
// Quoted by result descriptions of times.
inline const std::string EPOCH_TIME_TEXT = "UNIX epoch time";
// Two address texts that help examples quote; they only illustrate.
inline const std::string HELP_EXAMPLE_ADDRESSES[2] = {"tvr1q09vm5lfy0j5reeulh4x5752q25uqqvz34hufd",
                                                      "tvr1q02ad2kedsxd23d32dfgqqsz4vv4nmtfzuklhy"};

enum class RPCArgPresence : uint32_t {
    // Must be given; shown as ", required".
    REQUIRED = 0,
    // May be left out, without a default text; shown as ", optional".
    OPTIONAL = 1,
    // May be left out, and its description says nothing about presence.
    OMITTED = 2,
};

// Whether an argument is required, or the text that says what its absence means.
class RPCArgDefault
{
public:
    RPCArgDefault(RPCArgPresence presence) : m_value(presence) {}
    // An optional argument whose help shows ", optional, default=" and the text.
    RPCArgDefault(const char* default_text) : m_value(std::string(default_text)) {}
    RPCArgDefault(std::string default_text) : m_value(std::move(default_text)) {}

    bool HasText() const { return std::holds_alternative<std::string>(m_value); }
    // Only when HasText.
    const std::string& Text() const { return std::get<std::string>(m_value); }
    // Only when not HasText.
    RPCArgPresence Presence() const { return std::get<RPCArgPresence>(m_value); }

private:
    std::variant<RPCArgPresence, std::string> m_value;
};

// One argument, or one member or element of an object or array argument.
struct RPCArg {
    enum class Type : uint32_t {
        OBJ = 0,
        ARR = 1,
        STR = 2,
        NUM = 3,
        BOOL = 4,
        // An object whose keys the caller chooses.
        OBJ_ANY_KEYS = 5,
        // A coin amount, given as a number or a string.
        AMOUNT = 6,
        STR_HEX = 7,
        // A number, or a two-element array [begin,end].
        RANGE = 8,
    };
    using Presence = RPCArgPresence;

    // Aliases separated by "|"; help texts show the first.
    std::string m_names;
    Type m_type;
    // Leaves this argument and all after it out of the help text.
    bool m_hidden;
    // Members of an object, element descriptions of an array.
    std::vector<RPCArg> m_inner;
    RPCArgDefault m_default;
    std::string m_description;
    // Replaces the generated short form in the help text's first line.
    std::string m_summary_override;
    // Empty or two entries: [0] replaces the value of a member line, [1] the type name.
    std::vector<std::string> m_type_texts;

    RPCArg(std::string names, Type type, RPCArgDefault fallback, std::string description,
           std::string summary_override = "", std::vector<std::string> type_texts = {}, bool hidden = false)
        : m_names(std::move(names)),
          m_type(type),
          m_hidden(hidden),
          m_default(std::move(fallback)),
          m_description(std::move(description)),
          m_summary_override(std::move(summary_override)),
          m_type_texts(std::move(type_texts))
    {
        INTERNAL_CHECK(type != Type::ARR && type != Type::OBJ);
    }

    RPCArg(std::string names, Type type, RPCArgDefault fallback, std::string description, std::vector<RPCArg> inner,
           std::string summary_override = "", std::vector<std::string> type_texts = {})
        : m_names(std::move(names)),
          m_type(type),
          m_hidden(false),
          m_inner(std::move(inner)),
          m_default(std::move(fallback)),
          m_description(std::move(description)),
          m_summary_override(std::move(summary_override)),
          m_type_texts(std::move(type_texts))
    {
        INTERNAL_CHECK(type == Type::ARR || type == Type::OBJ || type == Type::OBJ_ANY_KEYS);
    }

    bool IsOptional() const;
    // The name up to the first "|".
    std::string FirstName() const;
    // The single name; an argument with aliases fails the check.
    std::string GetName() const;

    // The short form of the help text's first line (oneline) or of nested lines.
    std::string ToString(bool oneline) const;
    // The key-value form of an object member.
    std::string ToStringObj(bool oneline) const;
    // "(type, presence) description".
    std::string DescribeType() const;
};

// Where an entry of a help block stands.
enum class HelpNesting {
    IN_ARRAY = 0,
    IN_OBJECT = 1,
    TOP = 2,
};

// One line of a two-column help block.
struct HelpSection {
    // A single line.
    std::string m_left;
    // May span lines; empty for lines without a right column.
    std::string m_right;

    HelpSection(std::string left, std::string right) : m_left(std::move(left)), m_right(std::move(right)) {}
};

// A two-column block whose right column starts at the same position on every line.
struct HelpSections {
    std::vector<HelpSection> m_lines;
    // Length of the longest left text so far.
    std::size_t m_left_width{0};

    void AddSection(HelpSection section);
    // The lines that describe an argument's members or elements.
    void AddArgument(const RPCArg& arg, int indent = 5, HelpNesting nesting = HelpNesting::TOP);
    std::string ToString() const;
};

// One result form, or one member or element inside it.
struct RPCResult {
    enum class Type : uint32_t {
        OBJ = 0,
        ARR = 1,
        STR = 2,
        NUM = 3,
        BOOL = 4,
        NONE = 5,
        STR_AMOUNT = 6,
        STR_HEX = 7,
        // An object whose keys are data; the inner entries are examples.
        OBJ_ANY_KEYS = 8,
        // An array with exactly the elements listed.
        ARR_FIXED = 9,
        NUM_TIME = 10,
        // Stands for members or elements the help leaves out.
        ELISION = 11,
    };

    Type m_type;
    std::string m_key_name;
    std::vector<RPCResult> m_inner;
    bool m_optional;
    std::string m_description;
    // When this whole form applies; empty for an unconditional result.
    std::string m_cond;

    RPCResult(Type type, std::string key_name, bool optional, std::string description,
              std::vector<RPCResult> inner = {})
        : m_type(type), m_key_name(std::move(key_name)), m_optional(optional), m_description(std::move(description))
    {
        const bool inner_needed = NeedsInner(type);
        INTERNAL_CHECK(inner_needed != inner.empty());
        m_inner = std::move(inner);
    }

    RPCResult(Type type, std::string key_name, std::string description, std::vector<RPCResult> inner = {})
        : RPCResult(type, std::move(key_name), false, std::move(description), std::move(inner))
    {
    }
    // A literal description would otherwise convert to the optional flag.
    RPCResult(Type type, std::string key_name, const char* description, std::vector<RPCResult> inner = {})
        : RPCResult(type, std::move(key_name), false, std::string(description), std::move(inner))
    {
    }

    RPCResult(std::string cond, Type type, std::string key_name, bool optional, std::string description,
              std::vector<RPCResult> inner = {})
        : m_type(type),
          m_key_name(std::move(key_name)),
          m_optional(optional),
          m_description(std::move(description)),
          m_cond(std::move(cond))
    {
        INTERNAL_CHECK(!m_cond.empty());
        const bool inner_needed = NeedsInner(type);
        INTERNAL_CHECK(inner_needed != inner.empty());
        m_inner = std::move(inner);
    }

    RPCResult(std::string cond, Type type, std::string key_name, std::string description,
              std::vector<RPCResult> inner = {})
        : RPCResult(std::move(cond), type, std::move(key_name), false, std::move(description), std::move(inner))
    {
    }
    RPCResult(std::string cond, Type type, std::string key_name, const char* description,
              std::vector<RPCResult> inner = {})
        : RPCResult(std::move(cond), type, std::move(key_name), false, std::string(description), std::move(inner))
    {
    }

    // Exactly the container types have inner entries.
    static bool NeedsInner(Type type)
    {
        return type == Type::OBJ || type == Type::ARR || type == Type::OBJ_ANY_KEYS || type == Type::ARR_FIXED;
    }

    void ToSections(HelpSections& sections, HelpNesting nesting = HelpNesting::TOP, int indent = 0) const;
};

// A method's result forms, as a rule told apart by their conditions.
struct RPCResultList {
    std::vector<RPCResult> m_results;

    RPCResultList(RPCResult result) : m_results{std::move(result)} {}
    RPCResultList(std::vector<RPCResult> results) : m_results(std::move(results)) {}

    std::string FormatResults() const;
};

// The examples block: lines of FormatCliHelpExample and FormatRpcHelpExample.
struct RPCExampleText {
    std::string m_text;

    RPCExampleText(std::string text) : m_text(std::move(text)) {}

    std::string Format() const;
};

class RPCHelpMan;
using RPCMethodFn = std::function<UniValue(const RPCHelpMan&, const JSONRPCRequest&)>;
// A function without arguments that returns a method's fresh description.
using RPCHelpManBuilder = RPCHelpMan (*)();

class RPCHelpMan
{
public:
    std::string m_name;
    // May be empty.
    RPCMethodFn m_method;
    std::string m_description;
    // In positional order.
    std::vector<RPCArg> m_args;
    RPCResultList m_results;
    RPCExampleText m_examples;

    RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
               RPCExampleText examples);
    RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
               RPCExampleText examples, RPCMethodFn method);

    // Every argument's whole name text, aliases included, in positional order.
    std::vector<std::string> GetArgNames() const;
    // From the position of the last required argument up to the number of arguments.
    bool AcceptsArgCount(std::size_t count) const;
    std::string FormatHelpText() const;
};

// "> tolvamere-cli <method> <args>\n"
std::string FormatCliHelpExample(const std::string& method, const std::string& args);
// The same call as a JSON-RPC request sent with curl to the local endpoint.
std::string FormatRpcHelpExample(const std::string& method, const std::string& args);

#endif // TVR_RPC_UTIL_H
