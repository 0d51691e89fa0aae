/*
 * Pins down how options are registered, parsed, ranked, read back and printed. Most tests build a
 * fresh Parsed, which registers the tool's options and parses one argument list, and then query
 * its manager. Configuration text comes from a string stream through ParseConfigStream; a
 * network-only option in the default section becomes visible only after SelectNetworkSection has
 * chosen main, so the order of those calls matters. The help tests register on a bare manager
 * instead and compare the built text.
 */
#include <util/system.h>

#include <chainparamsbase.h>
#include <logging.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Leaving out the negatable flag, as -textonly does below, turns the -no form into a parse error.
constexpr unsigned int ANY = OPTION_NEGATABLE | OPTION_INTEGER | OPTION_TEXT;

// The wallet tool's registration.
void RegisterToolOptions(OptionsManager& m)
{
    RegisterHelpOptions(m);
    AddChainSelectionOptions(m);
    m.AddOption("-datadir=<dir>", "Specify data directory", ANY, OptionCategory::GENERAL);
    // This is the network-only option of the tests: the default configuration section supplies it
    // for main but not for test.
    m.AddOption("-wallet=<wallet-name>", "Specify wallet name", ANY | OPTION_NETWORK_ONLY, OptionCategory::GENERAL);
    m.AddOption("-debug=<category>", "Output debugging information (default: 0).", ANY, OptionCategory::DEBUGGING);
    m.AddOption("-printtoconsole", "Send trace/debug info to console (default: 1 when no -debug is true, 0 otherwise).",
                ANY, OptionCategory::DEBUGGING);
    m.AddOption("info", "Get wallet info", ANY, OptionCategory::COMMANDS);
    m.AddOption("create", "Create new wallet file", ANY, OptionCategory::COMMANDS);
    m.AddOption("salvage", "Attempt to recover private keys from a corrupt wallet. Warning: 'salvage' is experimental.",
                ANY, OptionCategory::COMMANDS);
}

// Parses argv (program name added) into a fresh tool manager.
struct Parsed {
    OptionsManager m;
    // A constructor cannot return the parse result, so it is kept here; after a failure, error
    // holds the message.
    bool ok = false;
    std::string error;
    explicit Parsed(const std::vector<std::string>& args)
    {
        RegisterToolOptions(m);
        // The sensitive flag makes LogOptions print **** in place of the value.
        m.AddOption("-secret", "", ANY | OPTION_SENSITIVE, OptionCategory::HIDDEN);
        m.AddOption("-textonly", "", OPTION_TEXT, OptionCategory::HIDDEN);
        // Registered so that the parser reports its own -includeconf error and not the one for an
        // unknown name.
        m.AddOption("-includeconf=<file>", "", ANY, OptionCategory::HIDDEN);
        // The pointers borrow from the strings in args, which outlive the parse call.
        std::vector<const char*> argv{"tolvamere-wallet"};
        for (const auto& a : args) argv.push_back(a.c_str());
        ok = m.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
    }
};

TEST(OptionsTest, CommandLineSyntax)
{
    for (const char* arg : {"--datadir=x", "/DATADIR=x", "-datadir=x"}) {
        Parsed p({arg});
        ASSERT_TRUE(p.ok) << arg;
        EXPECT_EQ(p.m.GetStringOption("-datadir", ""), "x") << arg;
    }
    // Only the name is folded to lower case; the value MyDir keeps its capitals.
    Parsed mixed({"-DataDir=MyDir"});
    EXPECT_EQ(mixed.m.GetStringOption("-datadir", ""), "MyDir");

    // An option given without a value still counts as set, so it reads as true and the default d
    // is not used.
    Parsed plain({"-printtoconsole"});
    EXPECT_TRUE(plain.m.GetBoolOption("-printtoconsole", false));
    EXPECT_EQ(plain.m.GetStringOption("-printtoconsole", "d"), "");

    // A negation is a stored setting and not an absence: the option counts as set, and the getters
    // give "0", false and 0 in place of their defaults.
    Parsed neg({"-nowallet"});
    EXPECT_TRUE(neg.m.IsOptionSet("-wallet"));
    EXPECT_TRUE(neg.m.IsOptionNegated("-wallet"));
    EXPECT_EQ(neg.m.GetStringOption("-wallet", "d"), "0");
    EXPECT_FALSE(neg.m.GetBoolOption("-wallet", true));
    EXPECT_EQ(neg.m.GetIntOption("-wallet", 5), 0);

    // The value of a negated option is itself read as a boolean. Here 0 and abc are false, so the
    // double negative switches debug on, while 1 leaves a plain negation.
    Parsed dbl({"-nodebug=0"});
    EXPECT_TRUE(dbl.m.GetBoolOption("-debug", false));
    Parsed dbl1({"-nodebug=1"});
    EXPECT_TRUE(dbl1.m.IsOptionNegated("-debug"));
    Parsed dblabc({"-nodebug=abc"});
    EXPECT_TRUE(dblabc.m.GetBoolOption("-debug", false));

    // Parsing ends at the first non-option; the rest is the caller's.
    Parsed cmd({"info", "-wallet=w"});
    EXPECT_TRUE(cmd.ok);
    EXPECT_FALSE(cmd.m.IsOptionSet("-wallet"));
    // A lone dash and an empty argument are non-options too. Parsing succeeds and stops there,
    // leaving -wallet=w unread.
    Parsed dash({"-", "-wallet=w"});
    EXPECT_TRUE(dash.ok);
    EXPECT_FALSE(dash.m.IsOptionSet("-wallet"));
    Parsed empty_arg({"", "-wallet=w"});
    EXPECT_TRUE(empty_arg.ok);
    EXPECT_FALSE(empty_arg.m.IsOptionSet("-wallet"));
    // The first equals sign splits name from value, and nothing is trimmed, so later equals signs
    // and the outer blanks belong to the value.
    Parsed value_kept({"-wallet= a=b "});
    EXPECT_EQ(value_kept.m.GetStringOption("-wallet", ""), " a=b ");
    Parsed upper({"-WALLET=W"});
    EXPECT_EQ(upper.m.GetStringOption("-wallet", ""), "W");
}

TEST(OptionsTest, CommandLineErrors)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // An unknown name is quoted as typed, so --Foo keeps its second dash and its capital. A
    // network prefix such as -test. is refused on the command line. The -includeconf check has to
    // wait until all arguments are read: it lists each value that is left, and -noincludeconf
    // drops those before it, so a.conf vanishes and only c is reported.
    const Case cases[] = {
        {{"-foo=1"}, "Invalid parameter -foo=1"},
        {{"-test.datadir=x"}, "Invalid parameter -test.datadir=x"},
        {{"-help-debug"}, "Invalid parameter -help-debug"},
        {{"--Foo"}, "Invalid parameter --Foo"},
        {{"-notextonly"}, "Negating of -textonly is meaningless and therefore forbidden"},
        {{"-includeconf=a.conf", "-includeconf=b.conf"},
         "-includeconf cannot be used from commandline; -includeconf=a.conf\n"
         "-includeconf cannot be used from commandline; -includeconf=b.conf\n"},
        {{"-includeconf=a.conf", "-noincludeconf", "-includeconf=c"},
         "-includeconf cannot be used from commandline; -includeconf=c\n"},
    };
    for (const Case& c : cases) {
        Parsed p(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
    // A negation alone leaves no value to report, so parsing succeeds.
    Parsed only_negated({"-noincludeconf"});
    EXPECT_TRUE(only_negated.ok);
    // Values before a failing argument stay.
    Parsed partial({"-wallet=w", "-bogus"});
    EXPECT_FALSE(partial.ok);
    EXPECT_EQ(partial.m.GetStringOption("-wallet", ""), "w");
}

TEST(OptionsTest, Getters)
{
    Parsed p({"-wallet=a", "-wallet=b", "-debug=0x10", "-datadir=00"});
    // The list keeps the values in command-line order, while the single-value getter takes the
    // last one.
    EXPECT_EQ(p.m.GetOptionList("-wallet"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.m.GetStringOption("-wallet", ""), "b");
    // Integer reading stops at the first character that does not fit, so 0x10 gives 0. The default
    // 7 is used only when the option is not set, as with -chain below.
    EXPECT_EQ(p.m.GetIntOption("-debug", 7), 0);
    EXPECT_FALSE(p.m.GetBoolOption("-datadir", true));
    EXPECT_EQ(p.m.GetIntOption("-chain", 7), 7);

    // The negation discards a, and the later value lifts the negation again, leaving c alone.
    Parsed revived({"-wallet=a", "-nowallet", "-wallet=c"});
    EXPECT_EQ(revived.m.GetOptionList("-wallet"), (std::vector<std::string>{"c"}));

    // A boolean is true when its text reads as a nonzero integer, or when the text is empty; a
    // leading blank is skipped, so " 3" counts as 3. The default passed is the opposite of the
    // expected result, so a fallback to it would fail the test.
    for (const char* text : {"", "1", "2", " 3"}) {
        Parsed b({std::string("-printtoconsole=") + text});
        EXPECT_TRUE(b.m.GetBoolOption("-printtoconsole", false)) << text;
    }
    // 00 and -0 are numerically zero, and abc has no leading number and reads as zero too.
    for (const char* text : {"0", "00", "abc", "-0"}) {
        Parsed b({std::string("-printtoconsole=") + text});
        EXPECT_FALSE(b.m.GetBoolOption("-printtoconsole", true)) << text;
    }
    // A number too large for 64 bits saturates at INT64_MAX and does not wrap.
    Parsed big({"-debug=99999999999999999999"});
    EXPECT_EQ(big.m.GetIntOption("-debug", 0), INT64_MAX);

    // Forced values outrank the command line; the configuration still follows in lists.
    Parsed forced({"-wallet=cl"});
    forced.m.ForceOption("-wallet", "forced");
    EXPECT_EQ(forced.m.GetStringOption("-wallet", ""), "forced");
    std::istringstream conf("wallet=conf\n");
    std::string error;
    ASSERT_TRUE(forced.m.ParseConfigStream(conf, "t.conf", error));
    // Needed before the list is read: -wallet is network-only, so wallet=conf from the default
    // section joins only once main is selected. The value cl stays out because the forced value
    // replaces it.
    forced.m.SelectNetworkSection("main");
    EXPECT_EQ(forced.m.GetOptionList("-wallet"), (std::vector<std::string>{"forced", "conf"}));

    Parsed unset({"-nodebug"});
    // A negated option counts as set, so the call returns false and leaves the negation alone.
    EXPECT_FALSE(unset.m.SetOptionIfUnset("-debug", "1"));
    EXPECT_TRUE(unset.m.IsOptionNegated("-debug"));
    EXPECT_TRUE(unset.m.SetOptionIfUnset("-datadir", "/x"));
    EXPECT_EQ(unset.m.GetStringOption("-datadir", ""), "/x");
    // Booleans are stored as text, so false reads back as "0".
    EXPECT_TRUE(unset.m.SetBoolOptionIfUnset("-printtoconsole", false));
    EXPECT_EQ(unset.m.GetStringOption("-printtoconsole", ""), "0");
}

TEST(OptionsTest, RegistryAndFlags)
{
    OptionsManager m;
    m.AddOption("-x", "a", 5, OptionCategory::DEBUGGING);
    // A name must be unique only within its category, so this second -x is accepted. The lookup by
    // name still returns the flags of the DEBUGGING entry, 5.
    m.AddOption("-x", "b", 3, OptionCategory::COMMANDS);
    EXPECT_EQ(m.GetOptionFlags("-x"), 5u);
    EXPECT_EQ(m.GetOptionFlags("x"), std::nullopt);
    EXPECT_EQ(m.GetOptionFlags("-y"), std::nullopt);
    // Everything from the equals sign on is left out of the name, so -x=<v> collides with the -x
    // already in this category. The death test runs the call in a child process, so m is unchanged
    // here.
    EXPECT_DEATH(m.AddOption("-x=<v>", "again", 1, OptionCategory::DEBUGGING), "ret.second");
    EXPECT_EQ(OptionKey("-a"), "a");
    EXPECT_EQ(OptionKey("a"), "a");
    EXPECT_EQ(OptionKey(""), "");
    // One leading dash is removed at most.
    EXPECT_EQ(OptionKey("--a"), "-a");
}

TEST(OptionsTest, NetworkOnlyOptions)
{
    Parsed p({});
    std::istringstream conf("wallet=w\ndatadir=/d\n");
    std::string error;
    ASSERT_TRUE(p.m.ParseConfigStream(conf, "t.conf", error));
    // No network selected: network-only options disregard the default section.
    EXPECT_FALSE(p.m.IsOptionSet("-wallet"));
    p.m.SelectNetworkSection("test");
    EXPECT_FALSE(p.m.IsOptionSet("-wallet"));
    // Without the network-only flag, a value in the default section serves the other networks as
    // well.
    EXPECT_EQ(p.m.GetStringOption("-datadir", ""), "/d");
    // An option counts as misplaced when it is network-only and set in the default section while a
    // network other than main is selected. Selecting main makes the same line valid and empties
    // the set.
    EXPECT_EQ(p.m.ListMisplacedNetworkOptions(), (std::set<std::string>{"-wallet"}));
    p.m.SelectNetworkSection("main");
    EXPECT_EQ(p.m.GetStringOption("-wallet", ""), "w");
    EXPECT_TRUE(p.m.ListMisplacedNetworkOptions().empty());
}

TEST(OptionsTest, ChainSelection)
{
    struct Case {
        std::vector<std::string> args;
        const char* conf;
        const char* chain; // null: the invalid-combination error
    };
    // The three network switches count only when they read as true, so -testnet=0 does not clash
    // with -chain=regtest. A negation and a false value differ: -notestnet gives way to testnet=1
    // in the configuration, whereas -regtest=0 outranks regtest=1 and leaves main.
    const Case cases[] = {
        {{}, "", "main"},
        {{"-testnet"}, "", "test"},
        {{"-regtest"}, "", "regtest"},
        {{"-signet"}, "", "signet"},
        {{"-chain=signet"}, "", "signet"},
        {{"-chain=Main"}, "", "Main"}, // refused later, by the network selection
        {{"-testnet", "-chain=main"}, "", nullptr},
        {{"-regtest", "-testnet"}, "", nullptr},
        {{"-testnet=0", "-chain=regtest"}, "", "regtest"},
        {{"-notestnet"}, "testnet=1\n", "test"},
        {{}, "[regtest]\ntestnet=1\n", "main"}, // network sections do not count
        {{"-regtest=0"}, "regtest=1\n", "main"},
    };
    for (const Case& c : cases) {
        Parsed p(c.args);
        ASSERT_TRUE(p.ok);
        std::istringstream conf(c.conf);
        std::string error;
        ASSERT_TRUE(p.m.ParseConfigStream(conf, "t.conf", error)) << error;
        // The chain is read without SelectNetworkSection having run, since its result is what
        // decides the network to select.
        if (c.chain) {
            EXPECT_EQ(p.m.GetChainSelection(), c.chain);
        } else {
            try {
                p.m.GetChainSelection();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one.");
            }
        }
    }
}

TEST(OptionsTest, HelpRequested)
{
    // Being set is enough, whatever the value. That is why -nohelp, a negation and therefore set,
    // asks for help too.
    for (const char* arg : {"-?", "-h", "-help", "-nohelp", "/?"}) {
        Parsed p({arg});
        ASSERT_TRUE(p.ok) << arg;
        EXPECT_TRUE(IsHelpRequested(p.m)) << arg;
    }
    Parsed none({"info"});
    EXPECT_FALSE(IsHelpRequested(none.m));
}

// The help text of the tool's options, as the tool prints it: test/tool/wallet_tool_test.sh
// compares the tool's own output with the same file.
std::string ToolHelpText()
{
    // Binary mode keeps line ends as they are, because the text is compared byte for byte. A file
    // that cannot be opened yields an empty string, which ToolHelpLayout rejects before comparing.
    std::ifstream file(TVR_TEST_DATA_DIR "/tool_help.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(OptionsTest, ToolHelpLayout)
{
    OptionsManager m;
    RegisterToolOptions(m);
    // Hidden options never change the text.
    m.AddOption("-hiddenthing=<x>", "never shown", ANY | OPTION_DEBUG_ONLY, OptionCategory::HIDDEN);
    const std::string expected = ToolHelpText();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(m.BuildHelpText(), expected);
}

TEST(OptionsTest, DebugHelp)
{
    OptionsManager m;
    RegisterToolOptions(m);
    m.AddOption("-help-debug", "Show debug options", ANY, OptionCategory::DEBUGGING);
    m.AddOption("-walletdbg", "A wallet debugging option", ANY | OPTION_DEBUG_ONLY, OptionCategory::WALLET_DEBUG);
    // Debug-only options are left out by default, and a category with nothing left to show loses
    // its heading too.
    const std::string plain = m.BuildHelpText();
    EXPECT_EQ(plain.find("-regtest"), std::string::npos);
    EXPECT_EQ(plain.find("Wallet debugging/testing options:"), std::string::npos);
    // BuildHelpText looks at the parsed options, so the same manager gives the longer text once
    // -help-debug is set.
    const char* argv[] = {"p", "-help-debug"};
    std::string error;
    ASSERT_TRUE(m.ParseCommandLine(2, argv, error));
    const std::string debug = m.BuildHelpText();
    EXPECT_NE(debug.find("Wallet debugging/testing options:\n\n  -walletdbg\n"), std::string::npos);
    EXPECT_NE(debug.find("  -regtest\n"), std::string::npos);
    EXPECT_NE(debug.find("  -vbparams=deployment:start:end[:start_height:end_height]\n"), std::string::npos);
    EXPECT_NE(debug.find("  -segwitheight=<n>\n"), std::string::npos);
}

TEST(OptionsTest, LogOptionsMasksSensitiveValues)
{
    Parsed p({"-secret=hunter2", "-wallet=w", "-nodebug"});
    std::istringstream conf("[test]\nsecret=s2\ndatadir=/d\n");
    std::string error;
    ASSERT_TRUE(p.m.ParseConfigStream(conf, "t.conf", error));
    DebugLogger& logger = GetDebugLogger();
    std::vector<std::string> lines;
    // The sink holds a reference to the local vector, so it must not be called after the test has
    // returned.
    logger.AddLineSink([&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(logger.BeginOutput());
    // Drops whatever arrived while output was starting, so that only the lines from LogOptions are
    // compared.
    lines.clear();
    p.m.LogOptions();
    logger.DetachOutputs();
    std::string all;
    // Cuts off the varying prefix up to the first blank. If a line had no blank, npos + 1 would
    // wrap to 0 and keep it whole.
    for (const auto& l : lines) all += l.substr(l.find(' ') + 1);
    // Configuration lines come before command-line ones, and each group is sorted by name and not
    // by input order: secret was given first but prints after debug. Ordinary values are quoted,
    // and a negation prints as a bare false.
    EXPECT_EQ(all, "Config file arg: [test] datadir=\"/d\"\n"
                   "Config file arg: [test] secret=****\n"
                   "Command-line arg: debug=false\n"
                   "Command-line arg: secret=****\n"
                   "Command-line arg: wallet=\"w\"\n");
    EXPECT_EQ(all.find("hunter2"), std::string::npos);
}

} // namespace
