/*
 * Tests the classes that describe RPC methods and the help text laid out from them. Builders of
 * complete descriptions are rendered and compared with golden files, while smaller tests take one
 * rule each: the summary line, one-line and member forms, the type column, line continuation,
 * argument names, accepted parameter counts and constructor checks. Two short factories supply
 * minimal arguments and a method called m, so that a case shows little besides the property under
 * test. Failed internal checks are matched by file, function and condition text, so renaming any
 * of these in the code under test means changing the expectations here.
 */
#include <rpc/util.h>

#include <policy/feerate.h>
#include <rpc/rpc_test_util.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Type = RPCArg::Type;
using RType = RPCResult::Type;
using Presence = RPCArg::Presence;

// The fallback is either a Presence value or a text; a text makes the argument optional with that
// text as its default, as in Str("d", "x").
RPCArg Str(const std::string& names, RPCArgDefault fallback = Presence::REQUIRED)
{
    return RPCArg(names, Type::STR, std::move(fallback), "");
}

RPCHelpMan MethodWith(std::vector<RPCArg> args)
{
    // The empty description, result and examples leave little besides the arguments in the help
    // text, and no method function is given.
    return RPCHelpMan("m", "", std::move(args), RPCResult(RType::NONE, "", ""), RPCExampleText(""));
}

std::string ReadGolden(const std::string& name)
{
    // TVR_TEST_DATA_DIR must be supplied by the build. If the file can't be opened, the failure is
    // recorded with its name and an empty text is returned, so the comparison in the caller fails
    // as well.
    std::ifstream file(std::string(TVR_TEST_DATA_DIR) + "/rpc/" + name);
    EXPECT_TRUE(file.is_open()) << name;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// ---- Descriptions laid out in the golden files

RPCHelpMan GetBalancesHelp()
{
    // These three entries serve both objects in the result; mine gets a copy with one more entry,
    // so "used" does not show up under "watchonly".
    const std::vector<RPCResult> balances{
        {RType::STR_AMOUNT, "trusted", "trusted balance (outputs created by the wallet or confirmed outputs)"},
        {RType::STR_AMOUNT, "untrusted_pending",
         "untrusted pending balance (outputs created by others that are in the mempool)"},
        {RType::STR_AMOUNT, "immature", "balance from immature coinbase outputs"},
    };
    std::vector<RPCResult> mine = balances;
    mine.emplace_back(RType::STR_AMOUNT, "used",
                      "(only present if avoid_reuse is set) balance from coins sent to addresses that were previously "
                      "spent from (potentially privacy violating)");
    return RPCHelpMan(
        "getbalances", "Returns an object with all balances in " + AMOUNT_TICKER + ".\n", {},
        RPCResult(RType::OBJ, "", "",
                  {
                      {RType::OBJ, "mine", "balances from outputs that the wallet can sign", mine},
                      {RType::OBJ, "watchonly", "watchonly balances (not present if wallet does not watch anything)",
                       balances},
                  }),
        RPCExampleText(FormatCliHelpExample("getbalances", "") + FormatRpcHelpExample("getbalances", "")));
}

RPCHelpMan SendToAddressHelp()
{
    // The quotes are part of the example argument, because the example formatters insert the
    // argument text as it is given.
    const std::string address = "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"";
    // This description covers a long run of optional arguments, descriptions that span several
    // lines, and two alternative results, each introduced by its condition. The command-line
    // examples separate arguments with blanks and the RPC example with commas, since the latter go
    // inside a JSON array.
    return RPCHelpMan(
        "sendtoaddress", "\nSend an amount to a given address.\n",
        {
            {"address", Type::STR, Presence::REQUIRED, "The tolvamere address to send to."},
            {"amount", Type::AMOUNT, Presence::REQUIRED, "The amount in " + AMOUNT_TICKER + " to send. eg 0.1"},
            {"comment", Type::STR, Presence::OPTIONAL,
             "A comment used to store what the transaction is for.\n"
             "This is not part of the transaction, just kept in your wallet."},
            {"comment_to", Type::STR, Presence::OPTIONAL,
             "A comment to store the name of the person or organization\n"
             "to which you're sending the transaction. This is not part of the\n"
             "transaction, just kept in your wallet."},
            {"subtractfeefromamount", Type::BOOL, "false", "The fee will be deducted from the amount being sent."},
            {"replaceable", Type::BOOL, "wallet default",
             "Allow this transaction to be replaced by a transaction with higher fees via BIP 125"},
            {"conf_target", Type::NUM, "wallet -txconfirmtarget", "Confirmation target in blocks"},
            {"estimate_mode", Type::STR, "unset",
             "The fee estimate mode, must be one of (case insensitive):\n       \"unset\"\n       \"economical\"\n"
             "       \"conservative\""},
            {"avoid_reuse", Type::BOOL, "true",
             "(only available if avoid_reuse wallet flag is set) Avoid spending from dirty addresses; addresses are "
             "considered\ndirty if they have previously been used in a transaction."},
            {"fee_rate", Type::AMOUNT, "not set, fall back to wallet fee estimation", "Specify a fee rate in sat/vB."},
            {"verbose", Type::BOOL, "false", "If true, return extra information about the transaction."},
        },
        RPCResultList({
            {"if verbose is not set or set to false", RType::STR_HEX, "txid", "The transaction id."},
            {"if verbose is set to true", RType::OBJ, "", "",
             {
                 {RType::STR_HEX, "txid", "The transaction id."},
                 {RType::STR, "fee_reason", "The transaction fee reason."},
             }},
        }),
        RPCExampleText(FormatCliHelpExample("sendtoaddress", address + " 0.1") +
                       FormatCliHelpExample("sendtoaddress", address + " 0.1 \"donation\" \"seans outpost\"") +
                       FormatRpcHelpExample("sendtoaddress", address + ", 0.1, \"donation\", \"seans outpost\"")));
}

RPCHelpMan WalletCreateFundedPsbtHelp()
{
    // This one covers nesting: arrays of objects, and an object holding an array. Array elements
    // have an empty name because they have no key to print. The trailing "options" text replaces
    // the expanded object in the summary line, and the last argument is hidden, so neither it nor
    // its description may reach the golden text.
    return RPCHelpMan(
        "walletcreatefundedpsbt", "\nCreates and funds a transaction in the Partially Signed Transaction format.\n",
        {
            {"inputs",
             Type::ARR,
             Presence::OPTIONAL,
             "Leave empty to add inputs automatically. See add_inputs option.",
             {
                 {"",
                  Type::OBJ,
                  Presence::OMITTED,
                  "",
                  {
                      {"txid", Type::STR_HEX, Presence::REQUIRED, "The transaction id"},
                      {"vout", Type::NUM, Presence::REQUIRED, "The output number"},
                      {"sequence", Type::NUM,
                       "depends on the value of the 'locktime' and 'options.replaceable' arguments",
                       "The sequence number"},
                  }},
             }},
            {"outputs",
             Type::ARR,
             Presence::REQUIRED,
             "The outputs (key-value pairs), where none of the keys are duplicated.\n"
             "That is, each address can only appear once and there can only be one 'data' object.",
             {
                 {"",
                  Type::OBJ,
                  Presence::OMITTED,
                  "",
                  {
                      {"address", Type::AMOUNT, Presence::REQUIRED,
                       "A key-value pair. The key (string) is the tolvamere address, the value (float or string) is "
                       "the amount in " +
                           AMOUNT_TICKER},
                  }},
                 {"",
                  Type::OBJ,
                  Presence::OMITTED,
                  "",
                  {
                      {"data", Type::STR_HEX, Presence::REQUIRED,
                       "A key-value pair. The key must be \"data\", the value is hex-encoded data"},
                  }},
             }},
            {"locktime", Type::NUM, "0", "Raw locktime. Non-0 value also locktime-activates inputs"},
            {"options",
             Type::OBJ,
             Presence::OPTIONAL,
             "",
             {
                 {"add_inputs", Type::BOOL, "false",
                  "If inputs are specified, automatically include more if they are not enough."},
                 {"changeAddress", Type::STR_HEX, "pool address", "The tolvamere address to receive the change"},
                 {"feeRate", Type::AMOUNT, "not set, fall back to wallet fee estimation",
                  "Specify a fee rate in " + AMOUNT_TICKER + "/kvB."},
                 {"subtractFeeFromOutputs",
                  Type::ARR,
                  "empty array",
                  "The outputs to subtract the fee from.",
                  {
                      {"vout_index", Type::NUM, Presence::OMITTED,
                       "The zero-based output index, before a change output is added."},
                  }},
                 {"replaceable", Type::BOOL, "wallet default", "Marks this transaction as BIP125 replaceable."},
             },
             "options"},
            {"bip32derivs", Type::BOOL, "true", "Include BIP 32 derivation paths for public keys if we know them"},
            {"iswitness", Type::BOOL, Presence::OPTIONAL, "never shown", "", {}, /*hidden=*/true},
        },
        RPCResult(RType::OBJ, "", "",
                  {
                      {RType::STR, "psbt", "The resulting raw transaction (base64-encoded string)"},
                      {RType::STR_AMOUNT, "fee", "Fee in " + AMOUNT_TICKER + " the resulting transaction pays"},
                      {RType::NUM, "changepos", "The position of the added change output, or -1"},
                  }),
        RPCExampleText(FormatCliHelpExample("walletcreatefundedpsbt",
                                            "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" "
                                            "\"[{\\\"data\\\":\\\"00010203\\\"}]\"")));
}

RPCHelpMan ImportMultiHelp()
{
    // Several arguments here carry a pair of texts that override how their type is shown; the
    // second is the type name in the description column, such as "integer / string" for timestamp.
    // In the result, the true after a key marks a field that may be absent, and the ELISION entry
    // stands for content that is not spelled out.
    return RPCHelpMan(
        "importmulti",
        "\nImport addresses/scripts (with private or public keys, redeem script (P2SH)), optionally rescanning the "
        "blockchain from the earliest creation time of the imported scripts.\n",
        {
            {"requests",
             Type::ARR,
             Presence::REQUIRED,
             "Data to be imported",
             {
                 {"",
                  Type::OBJ,
                  Presence::OMITTED,
                  "",
                  {
                      {"desc", Type::STR, Presence::OMITTED,
                       "Descriptor to import. If using descriptor, do not also provide address/scriptPubKey, scripts, "
                       "or pubkeys"},
                      {"scriptPubKey", Type::STR, Presence::REQUIRED,
                       "Type of scriptPubKey (string for script, json for address). Should not be provided if using a "
                       "descriptor",
                       "",
                       {"\"<script>\" | { \"address\":\"<address>\" }", "string / json"}},
                      {"timestamp", Type::NUM, Presence::REQUIRED,
                       "Creation time of the key expressed in " + EPOCH_TIME_TEXT +
                           ",\n        or the string \"now\" to substitute the current synced blockchain time.",
                       "",
                       {"timestamp | \"now\"", "integer / string"}},
                      {"keys", Type::ARR, "empty array", "", {{"key", Type::STR, Presence::OMITTED, ""}}},
                      {"range", Type::RANGE, Presence::OPTIONAL,
                       "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) "
                       "to import"},
                      {"label", Type::STR, "''", "Label to assign to the address"},
                  }},
             },
             "\"requests\""},
            {"options",
             Type::OBJ,
             Presence::OMITTED,
             "",
             {
                 {"rescan", Type::BOOL, "true", "Stating if should rescan the blockchain after all imports"},
             },
             "\"options\""},
        },
        RPCResult(RType::ARR, "", "Response is an array with the same size as the input that has the execution result",
                  {
                      {RType::OBJ, "", "",
                       {
                           {RType::BOOL, "success", ""},
                           {RType::ARR, "warnings", true, "", {{RType::STR, "", ""}}},
                           {RType::OBJ, "error", true, "", {{RType::ELISION, "", "JSONRPC error"}}},
                       }},
                  }),
        RPCExampleText(FormatCliHelpExample("importmulti", "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, "
                                                           "\"timestamp\":1455191480 }]' '{ \"rescan\": false}'")));
}

RPCHelpMan GetTxDetailsHelp()
{
    // This one gathers result types the other golden descriptions don't use: no result at all, a
    // timestamp, an array of fixed length and an object with arbitrary keys. It also has an
    // aliased argument, an optional field with an empty description and an empty example text.
    return RPCHelpMan(
        "gettxdetails", "\nReturns details.\n",
        {
            {"label|dummy", Type::STR, Presence::OPTIONAL, "A label, or \"*\" for every label"},
            {"count", Type::NUM, "10", "The number of entries"},
            {"filter", Type::OBJ_ANY_KEYS, Presence::OPTIONAL, "Any keys"},
        },
        RPCResultList({
            {"if the transaction is unknown", RType::NONE, "", ""},
            {"otherwise",
             RType::OBJ,
             "",
             "",
             {
                 {RType::NUM_TIME, "time", "The transaction time in " + EPOCH_TIME_TEXT},
                 {RType::ARR_FIXED,
                  "range",
                  "The first and last block",
                  {{RType::NUM, "", "first height"}, {RType::NUM, "", "last height"}}},
                 {RType::OBJ_ANY_KEYS, "labels", true, "Labels by address", {{RType::STR, "address", "The label"}}},
                 {RType::STR_HEX, "hex", true, ""},
             }},
        }),
        RPCExampleText(""));
}

} // namespace

TEST(RPCHelpTests, GoldenHelpTexts)
{
    // Builders are stored and not finished descriptions, so each one is constructed inside the
    // loop, under the trace that names its file.
    const std::vector<std::pair<std::string, RPCHelpManBuilder>> cases{
        {"help_getbalances.txt", GetBalancesHelp},
        {"help_sendtoaddress.txt", SendToAddressHelp},
        {"help_walletcreatefundedpsbt.txt", WalletCreateFundedPsbtHelp},
        {"help_importmulti.txt", ImportMultiHelp},
        {"help_gettxdetails.txt", GetTxDetailsHelp},
    };
    for (const auto& [file, builder] : cases) {
        SCOPED_TRACE(file);
        // The comparison is exact: a changed blank, a line ending or a missing final line break in
        // a golden file fails it.
        EXPECT_EQ(builder().FormatHelpText(), ReadGolden(file));
    }
}

TEST(RPCHelpTests, ArgumentSummaryLine)
{
    const RPCArg req = Str("r");
    const RPCArg req2 = Str("s");
    const RPCArg opt = Str("o", Presence::OPTIONAL);
    const RPCArg opt2 = Str("p", Presence::OMITTED);
    // A numeric argument appears without quotes in the summary line, unlike the string arguments
    // around it.
    const RPCArg num(("n"), Type::NUM, "5", "");
    const RPCArg hidden("h", Type::STR, Presence::OPTIONAL, "", "", {}, /*hidden=*/true);
    // Neighbouring optional arguments share one pair of parentheses, which closes as soon as a
    // required one follows: r, o, n, s gives "r" ( "o" n ) "s". A hidden argument ends the
    // listing, so a required argument placed after it is not shown either.
    const std::vector<std::pair<std::vector<RPCArg>, std::string>> cases{
        {{}, "m\n"},
        {{req, opt, num, req2}, "m \"r\" ( \"o\" n ) \"s\"\n"},
        {{req, opt}, "m \"r\" ( \"o\" )\n"},
        {{opt, num}, "m ( \"o\" n )\n"},
        {{opt, req, opt2}, "m ( \"o\" ) \"r\" ( \"p\" )\n"},
        {{hidden, req}, "m\n"},
        {{req, hidden, opt}, "m \"r\"\n"},
    };
    for (const auto& [args, first_line] : cases) {
        SCOPED_TRACE(first_line);
        const std::string text = MethodWith(args).FormatHelpText();
        // The + 1 keeps the line break in the compared text, so blanks left at the end of the
        // summary would be noticed.
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), first_line);
        // No argument shown, no argument block.
        EXPECT_EQ(text.find("Arguments:") == std::string::npos, first_line == "m\n");
    }
}

TEST(RPCHelpTests, ShortAndMemberForms)
{
    // An array with two different element types, to show that each one is listed before the dots.
    const RPCArg arr("a", Type::ARR, Presence::REQUIRED, "",
                     {Str("s"), RPCArg("n", Type::NUM, Presence::REQUIRED, "")});
    // The same argument looks different by position and as an object member. By position a number
    // is its bare name, n; as a member the key is quoted and the value is a placeholder for the
    // type, so an amount called x becomes "x":amount. Aliases after the first name are dropped.
    const std::vector<std::tuple<RPCArg, std::string, std::string, std::string>> cases{
        // argument, ToString(true), ToStringObj(true), ToStringObj(false)
        {Str("s|alias"), "\"s\"", "\"s\":\"str\"", "\"s\": \"str\""},
        {RPCArg("h", Type::STR_HEX, Presence::REQUIRED, ""), "\"h\"", "\"h\":\"hex\"", "\"h\": \"hex\""},
        {RPCArg("n", Type::NUM, Presence::REQUIRED, ""), "n", "\"n\":n", "\"n\": n"},
        {RPCArg("r", Type::RANGE, Presence::REQUIRED, ""), "r", "\"r\":n or [n,n]", "\"r\": n or [n,n]"},
        {RPCArg("x", Type::AMOUNT, Presence::REQUIRED, ""), "x", "\"x\":amount", "\"x\": amount"},
        {RPCArg("b", Type::BOOL, Presence::REQUIRED, ""), "b", "\"b\":bool", "\"b\": bool"},
        {arr, "[\"s\",n,...]", "\"a\":[\"s\",n,...]", "\"a\": [\"s\",n,...]"},
    };
    for (const auto& [arg, short_form, member, member_spaced] : cases) {
        SCOPED_TRACE(arg.m_names);
        // The flag asks for the one-line form; in ToStringObj it also decides whether a blank
        // follows the colon.
        EXPECT_EQ(arg.ToString(true), short_form);
        EXPECT_EQ(arg.ToStringObj(true), member);
        EXPECT_EQ(arg.ToStringObj(false), member_spaced);
    }

    // An object may hold an array in its one-line form, and its members are joined without blanks.
    const RPCArg obj("o", Type::OBJ, Presence::REQUIRED, "", {Str("s"), arr});
    EXPECT_EQ(obj.ToString(true), "{\"s\":\"str\",\"a\":[\"s\",n,...]}");
    EXPECT_EQ(RPCArg("k", Type::OBJ_ANY_KEYS, Presence::REQUIRED, "").ToString(true), "{,...}");

    // The override replaces only the one-line form.
    const RPCArg overridden("o", Type::STR, Presence::REQUIRED, "", "\"summary\"");
    EXPECT_EQ(overridden.ToString(true), "\"summary\"");
    // The full form still prints the argument's own name, so the argument block stays readable
    // when the summary is overridden.
    EXPECT_EQ(overridden.ToString(false), "\"o\"");

    // Objects do not nest inside one-line forms.
    ExpectCheckFailure([&] { obj.ToStringObj(true); }, "rpc/util.cpp", "ToStringObj", "false");
    // The call is ToString, but the check that fails sits in ToStringObj, because the inner object
    // is formatted as a member there.
    const RPCArg nested("o", Type::OBJ, Presence::REQUIRED, "", {obj});
    ExpectCheckFailure([&] { nested.ToString(true); }, "rpc/util.cpp", "ToStringObj", "false");
}

TEST(RPCHelpTests, DescriptionColumn)
{
    // REQUIRED and OPTIONAL each print a word, OMITTED prints just the type, and a default text
    // prints as "optional, default=" followed by the text. The first case spells out the vector
    // type because a bare {} could equally mean an empty one-line text. An empty description must
    // leave no blank after the closing parenthesis.
    const std::vector<std::pair<RPCArg, std::string>> cases{
        {RPCArg("a", Type::OBJ, Presence::REQUIRED, "d", std::vector<RPCArg>{}), "(json object, required) d"},
        {RPCArg("a", Type::OBJ_ANY_KEYS, Presence::OPTIONAL, "d"), "(json object, optional) d"},
        {RPCArg("a", Type::ARR, Presence::OMITTED, "", {Str("s")}), "(json array)"},
        {RPCArg("a", Type::STR, "x y", "d"), "(string, optional, default=x y) d"},
        {RPCArg("a", Type::STR_HEX, Presence::REQUIRED, ""), "(string, required)"},
        {RPCArg("a", Type::NUM, Presence::REQUIRED, "d"), "(numeric, required) d"},
        {RPCArg("a", Type::BOOL, Presence::REQUIRED, "d"), "(boolean, required) d"},
        {RPCArg("a", Type::AMOUNT, Presence::REQUIRED, "d"), "(numeric or string, required) d"},
        {RPCArg("a", Type::RANGE, Presence::REQUIRED, "d"), "(numeric or array, required) d"},
        {RPCArg("a", Type::NUM, Presence::REQUIRED, "d", "", {"value", "integer"}), "(integer, required) d"},
    };
    // The last case supplies a pair of type texts, and its second entry, "integer", takes the
    // place of "numeric".
    for (const auto& [arg, column] : cases) EXPECT_EQ(arg.DescribeType(), column);

    // A list with a single entry has no type name.
    EXPECT_THROW(RPCArg("a", Type::NUM, Presence::REQUIRED, "", "", {"value"}).DescribeType(), std::out_of_range);
}

TEST(RPCHelpTests, RightColumnContinuation)
{
    // "left" is the widest text (4 characters), so the right column starts at 8.
    const std::string pad(8, ' ');
    // Blanks at the start of a continuation line are dropped and replaced by the column's padding,
    // so "one\n    two" and "one\ntwo" come out the same.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"one", "left    one\n"},
        {"one\ntwo", "left    one\n" + pad + "two\n"},
        {"one\n    two", "left    one\n" + pad + "two\n"},
        // A final line break leaves a line of blanks.
        {"one\n", "left    one\n" + pad + "\n"},
        // An empty line: a line of blanks, then the next text at column 0.
        {"one\n\ntwo", "left    one\n" + pad + "\ntwo\n"},
    };
    for (const auto& [right, laid_out] : cases) {
        SCOPED_TRACE(right);
        // The column depends on the widest left text collected so far, so each case needs a fresh
        // object.
        HelpSections sections;
        sections.AddSection({"left", right});
        // An empty right side must add no padding: the line is "x" and a line break. The row also
        // shows that the text before it ended its line properly.
        sections.AddSection({"x", ""});
        EXPECT_EQ(sections.ToString(), laid_out + "x\n");
    }

    HelpSections broken;
    // Adding the row succeeds; the check runs during layout, where a left text of several lines
    // has no single width to measure.
    broken.AddSection({"two\nlines", "r"});
    ExpectCheckFailure([&] { broken.ToString(); }, "rpc/util.cpp", "ToString", "s.m_left.find('\\n') == std::string::npos");
}

TEST(RPCHelpTests, MemberLinesNeedSingleNames)
{
    // A member's line prints its key, so the key may have no aliases.
    const RPCArg obj("o", Type::OBJ, Presence::REQUIRED, "", {Str("a|b")});
    // The failure comes from AddArgument itself, while the rows are being collected, and not from
    // the later layout.
    HelpSections sections;
    ExpectCheckFailure([&] { sections.AddArgument(obj); }, "rpc/util.cpp", "GetName",
                "std::string::npos == m_names.find(\"|\")");

    // Array elements print no key and may keep them.
    const RPCArg arr("a", Type::ARR, Presence::REQUIRED, "", {Str("a|b")});
    HelpSections elements;
    elements.AddArgument(arr);
    // The brackets are indented by 5 and the element by 7. The widest left text is therefore 7 + 4
    // = 11 characters, and the description starts 4 further on, at column 15. Of the names a|b
    // just the first is shown.
    EXPECT_EQ(elements.ToString(), "     [\n       \"a\",    (string, required)\n       ...\n     ]\n");
}

TEST(RPCHelpTests, ExampleLines)
{
    // The arguments are copied without added quoting, so the caller provides the quotes, and a
    // line break ends the example so that several can be joined.
    EXPECT_EQ(FormatCliHelpExample("getinfo", "1 \"x\""), "> tolvamere-cli getinfo 1 \"x\"\n");
    // Here the arguments land between the square brackets of params, so the caller separates them
    // with commas. The port in the URL is part of the expected text.
    EXPECT_EQ(FormatRpcHelpExample("getinfo", "1, \"x\""),
              "> curl --user myusername --data-binary '{\"jsonrpc\": \"1.0\", \"id\": \"curltest\", \"method\": "
              "\"getinfo\", \"params\": [1, \"x\"]}' -H 'content-type: text/plain;' http://127.0.0.1:25465/\n");
    // The help texts use these as sample addresses; both must have the same length and differ from
    // each other.
    EXPECT_EQ(HELP_EXAMPLE_ADDRESSES[0].size(), 42u);
    EXPECT_EQ(HELP_EXAMPLE_ADDRESSES[1].size(), 42u);
    EXPECT_NE(HELP_EXAMPLE_ADDRESSES[0], HELP_EXAMPLE_ADDRESSES[1]);
    EXPECT_EQ(RPCExampleText("").Format(), "");
}

TEST(RPCDescriptionTests, ArgumentNames)
{
    const RPCArg aliased = Str("a|b");
    // FirstName cuts at the first bar, while GetName insists that there is none. Code that needs
    // one exact key uses GetName, so an alias there is caught and not silently dropped.
    EXPECT_EQ(aliased.FirstName(), "a");
    EXPECT_EQ(Str("a").GetName(), "a");
    ExpectCheckFailure([&] { aliased.GetName(); }, "rpc/util.cpp", "GetName", "std::string::npos == m_names.find(\"|\")");

    // Names are split at each bar and must be unique across all top-level arguments, aliases
    // included. For {"a||b", "c|"} the pieces are a, an empty name, b, c and a second empty name,
    // which is refused. A single empty name, as in "a||b", passes.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases{
        {{"a", "b"}, true},
        {{"a|b", "c"}, true},
        {{"a||b"}, true},
        {{"a|b", "b"}, false},
        {{"a", "a|c"}, false},
        {{"a||b", "c|"}, false}, // the empty name twice
        {{"a|a"}, false},
    };
    for (const auto& [names, ok] : cases) {
        SCOPED_TRACE(names.front());
        std::vector<RPCArg> args;
        // Building the arguments is fine even with duplicates, since one argument knows nothing of
        // the others.
        for (const std::string& name : names) args.push_back(Str(name));
        if (ok) {
            // The names come back unsplit, bars included, which is the form a command entry is
            // compared with.
            EXPECT_EQ(MethodWith(args).GetArgNames(), names);
        } else {
            // The duplicate is found by the constructor, so a description with clashing names
            // can't be created at all.
            ExpectCheckFailure([&] { MethodWith(args); }, "rpc/util.cpp", "RPCHelpMan", "named_args.insert(name).second");
        }
    }

    // Inner arguments take no part in the check.
    const RPCArg obj("o", Type::OBJ, Presence::REQUIRED, "", {Str("x"), Str("x")});
    // The member x appears twice inside the object and once outside, and this is accepted because
    // just x and o are names at the top level.
    EXPECT_EQ(MethodWith({Str("x"), obj}).GetArgNames(), (std::vector<std::string>{"x", "o"}));
}

TEST(RPCDescriptionTests, AcceptedArgumentCounts)
{
    const RPCArg req = Str("r");
    const RPCArg req2 = Str("s");
    const RPCArg opt = Str("o", Presence::OPTIONAL);
    const RPCArg omitted = Str("m", Presence::OMITTED);
    const RPCArg with_default = Str("d", "x");
    const RPCArg hidden("h", Type::STR, Presence::OPTIONAL, "", "", {}, /*hidden=*/true);
    // The lower limit is the position of the last required argument, and the upper limit is the
    // number of arguments. With r, o, s, m the last required one is third, so 3 and 4 are
    // accepted, while 1 and 2 are not, although o may be left out. Without required arguments the
    // range starts at 0, and a hidden argument raises the upper limit like any other.
    const std::vector<std::pair<std::vector<RPCArg>, std::vector<bool>>> cases{
        // accepted for 0, 1, 2, ...
        {{}, {true, false}},
        {{req, opt, req2, omitted}, {false, false, false, true, true, false}},
        {{opt, omitted, with_default}, {true, true, true, true, false}},
        {{req, hidden}, {false, true, true, false}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const RPCHelpMan help = MethodWith(cases[c].first);
        // Each list ends one step beyond its upper limit, so the first count that is too high is
        // tested as well.
        for (std::size_t n = 0; n < cases[c].second.size(); ++n) {
            EXPECT_EQ(help.AcceptsArgCount(n), cases[c].second[n]) << "case " << c << ", " << n << " parameters";
        }
    }
}

TEST(RPCDescriptionTests, ConstructorChecks)
{
    // Without inner arguments an array or object has nothing to lay out, so this constructor
    // refuses both types.
    ExpectCheckFailure([] { RPCArg("a", Type::OBJ, Presence::REQUIRED, "d"); }, "rpc/util.h", "RPCArg",
                "type != Type::ARR && type != Type::OBJ");
    // Passing a one-line text, even an empty one, still selects the constructor without inner
    // arguments, so the array meets the same check.
    ExpectCheckFailure([] { RPCArg("a", Type::ARR, Presence::REQUIRED, "d", ""); }, "rpc/util.h", "RPCArg",
                "type != Type::ARR && type != Type::OBJ");
    // This is the opposite mistake: inner arguments on a type that can't contain any.
    ExpectCheckFailure([] { RPCArg("a", Type::STR, Presence::REQUIRED, "d", {Str("s")}); }, "rpc/util.h", "RPCArg",
                "type == Type::ARR || type == Type::OBJ || type == Type::OBJ_ANY_KEYS");
    // An object with keys of the caller's choosing may describe its member form.
    EXPECT_EQ(RPCArg("a", Type::OBJ_ANY_KEYS, Presence::REQUIRED, "d", {Str("s")}).ToString(true), "{\"s\":\"str\",...}");

    const RPCResult str(RType::STR, "", "");
    // The flag says whether a type must have inner results. The four container types fail without
    // them and the others fail with them, so a new result type needs a row here and a decision on
    // which side it belongs.
    const std::vector<std::pair<RType, bool>> containers{
        {RType::OBJ, true},  {RType::ARR, true},         {RType::OBJ_ANY_KEYS, true}, {RType::ARR_FIXED, true},
        {RType::STR, false}, {RType::NUM_TIME, false},   {RType::NONE, false},        {RType::ELISION, false},
        {RType::BOOL, false}, {RType::STR_AMOUNT, false}, {RType::STR_HEX, false},    {RType::NUM, false},
    };
    for (const auto& [type, needs_inner] : containers) {
        SCOPED_TRACE(static_cast<int>(type));
        // The check demands that the two sides differ. An OBJ without inner results gives true !=
        // true and fails; a STR with one gives false != false and fails too. The same table row
        // thus yields one good and one bad list.
        const std::vector<RPCResult> wrong = needs_inner ? std::vector<RPCResult>{} : std::vector<RPCResult>{str};
        const std::vector<RPCResult> right = needs_inner ? std::vector<RPCResult>{str} : std::vector<RPCResult>{};
        // The good list must pass without any exception, which shows that the failures below come
        // from the list and not from the other parameters.
        EXPECT_NO_THROW(RPCResult(type, "k", false, "d", right));
        ExpectCheckFailure([&] { RPCResult(type, "k", false, "d", wrong); }, "rpc/util.h", "RPCResult",
                    "inner_needed != inner.empty()");
        // The constructor that takes a condition has its own copy of the check and is tested
        // separately.
        ExpectCheckFailure([&] { RPCResult("cond", type, "k", "d", wrong); }, "rpc/util.h", "RPCResult",
                    "inner_needed != inner.empty()");
    }
    // The condition is checked first.
    ExpectCheckFailure([] { RPCResult("", RType::OBJ, "", "", {}); }, "rpc/util.h", "RPCResult", "!m_cond.empty()");

    // A literal description is never taken for the optional flag.
    const RPCResult described(RType::OBJ, "", "the description", {str});
    // In C++ a character pointer converts to bool in preference to std::string when overloads
    // compete. These two lines make sure that the text reached the description and did not switch
    // on the flag.
    EXPECT_EQ(described.m_description, "the description");
    EXPECT_FALSE(described.m_optional);
}

TEST(RPCDescriptionTests, ResultLayoutChecks)
{
    // A container emptied after construction, and a type outside the table.
    RPCResult emptied(RType::OBJ, "", "", {RPCResult(RType::STR, "", "")});
    // The members are open to change, so the constructor's check can't be relied on at layout time
    // and ToSections has to check again.
    emptied.m_inner.clear();
    // Both failing calls write into this object, and its contents are not looked at afterwards.
    HelpSections sections;
    ExpectCheckFailure([&] { emptied.ToSections(sections); }, "rpc/util.cpp", "ToSections", "!m_inner.empty()");

    RPCResult unknown(RType::STR, "", "");
    // The type is replaced after construction because the constructor would look at it first; here
    // just the layout code is meant to meet the unknown value.
    unknown.m_type = static_cast<RType>(12);
    ExpectCheckFailure([&] { unknown.ToSections(sections); }, "rpc/util.cpp", "ToSections", "false");

    RPCArg unknown_arg = Str("s");
    unknown_arg.m_type = static_cast<Type>(9);
    // ToString and ToStringObj each choose by type on their own, so each needs a check for an
    // unknown value. A new argument type has to be added to both.
    ExpectCheckFailure([&] { unknown_arg.ToString(true); }, "rpc/util.cpp", "ToString", "false");
    ExpectCheckFailure([&] { unknown_arg.ToStringObj(true); }, "rpc/util.cpp", "ToStringObj", "false");
}
