/*
 * Checks how configuration text turns into option values, first from strings in memory and then
 * from files on disk. Options are registered on an OptionsManager before anything is parsed,
 * because an unregistered name is an error unless invalid names are ignored. The parsed values
 * stay grouped by section, and the tests select a network section before they read values back.
 * The file tests also steer the process-wide options, since that is where the data directory comes
 * from.
 */
#include <util/system.h>

#include <chainparamsbase.h>
#include <logging.h>
#include <support/tempdir.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// With the negatable flag included, the "no" form of these options is accepted.
constexpr unsigned int ANY = OPTION_NEGATABLE | OPTION_INTEGER | OPTION_TEXT;

void Register(OptionsManager& m)
{
    AddChainSelectionOptions(m);
    for (const char* name : {"-datadir", "-txindex", "-wallet", "-conf", "-includeconf", "-foo"}) {
        m.AddOption(name, "", ANY, OptionCategory::GENERAL);
    }
    // The sensitive option behind the cases below that expect a masked line or refuse a '#'.
    m.AddOption("-rpcpassword", "", ANY | OPTION_SENSITIVE, OptionCategory::HIDDEN);
    // Registered without OPTION_NEGATABLE so that "noplain=1" has an option to fail on.
    m.AddOption("-plain", "", OPTION_TEXT, OptionCategory::HIDDEN);
}

// Parses its text in the constructor, so ok and error are ready at once. The manager stays a
// member for reading values afterwards.
struct Config {
    OptionsManager m;
    bool ok;
    std::string error;
    explicit Config(const std::string& text, bool ignore_invalid = false)
    {
        Register(m);
        std::istringstream stream(text);
        // The file name is a label here, as the text comes from the stream; it is reported back
        // with unknown sections.
        ok = m.ParseConfigStream(stream, "tolvamere.conf", error, ignore_invalid);
    }
};

TEST(ConfigTest, Lines)
{
    // Blanks around names and values are trimmed, and '#' starts a comment, so the first line
    // gives "/x". A section can be named by a header or by a prefix: "main.wallet" sits before any
    // header and still belongs to main.
    Config c("datadir = /x # comment\n"
             "\n"
             "   # only a comment\n"
             "txindex=1\n"
             "main.wallet=mw\n"
             "[test]\n"
             "txindex=2\n"
             "wallet = tw \n"
             "[]\n"
             "foo=bar\n");
    ASSERT_TRUE(c.ok) << c.error;
    c.m.SelectNetworkSection("main");
    EXPECT_EQ(c.m.GetStringOption("-datadir", ""), "/x");
    EXPECT_EQ(c.m.GetStringOption("-txindex", ""), "1");
    EXPECT_EQ(c.m.GetStringOption("-wallet", ""), "mw");
    EXPECT_EQ(c.m.GetStringOption("-foo", ""), "bar"); // empty brackets: back to the default section
    // The same parsed data answers for another network without a second parse. The section's own
    // txindex=2 now takes precedence over the default section's 1.
    c.m.SelectNetworkSection("test");
    EXPECT_EQ(c.m.GetStringOption("-txindex", ""), "2");
    EXPECT_EQ(c.m.GetStringOption("-wallet", ""), "tw");

    // Sections met, with their line numbers; "main" here is a recognised one.
    Config unknown("[weird]\nfoo=1\n[main]\nother.foo=2\n", /*ignore_invalid=*/true);
    ASSERT_TRUE(unknown.ok) << unknown.error;
    const auto sections = unknown.m.ListUnknownSections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections.front().name, "weird");
    EXPECT_EQ(sections.front().line, 1);
    EXPECT_EQ(sections.back().name, "main.other");
    EXPECT_EQ(sections.back().line, 4);
    EXPECT_EQ(sections.back().file, "tolvamere.conf");
}

TEST(ConfigTest, Errors)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"-datadir=/x\n", "parse error on line 1: -datadir=/x, options in configuration file must be specified without leading -"},
        {"nodatadir\n", "parse error on line 1: nodatadir, if you intended to specify a negated option, use nodatadir=1 instead"},
        {"\n  \n# c\ngarbage\n", "parse error on line 4: garbage"},
        {"rpcpassword=a#b\n", "parse error on line 1, using # in rpcpassword can be ambiguous and should be avoided"},
        {"rpcpassword=ab # note\n", "parse error on line 1, using # in rpcpassword can be ambiguous and should be avoided"},
        {"noplain=1\n", "Negating of -plain is meaningless and therefore forbidden"},
        {"test.bogus=1\n", "Invalid configuration value test.bogus"},
        {"[regtest]\nbogus=1\n", "Invalid configuration value regtest.bogus"},
        // A malformed line that may hold a password is not echoed.
        {"rpcpassword hunter2\n", "parse error on line 1: ****"},
        {"-rpcpassword=hunter2\n", "parse error on line 1: ****, options in configuration file must be specified without leading -"},
    };
    for (const Case& c : cases) {
        Config conf(c.text);
        EXPECT_FALSE(conf.ok) << c.text;
        EXPECT_EQ(conf.error, c.error);
        // Runs for every case, so no message may carry the password text.
        EXPECT_EQ(conf.error.find("hunter2"), std::string::npos);
    }
    // A failure in the first pass stores nothing.
    Config partial("txindex=1\nbroken\n");
    EXPECT_FALSE(partial.ok);
    EXPECT_FALSE(partial.m.IsOptionSet("-txindex"));
    // Unknown options can be skipped instead.
    Config skip("bogus=1\ntxindex=3\n", /*ignore_invalid=*/true);
    EXPECT_TRUE(skip.ok);
    skip.m.SelectNetworkSection("main");
    EXPECT_EQ(skip.m.GetIntOption("-txindex", 0), 3);
}

TEST(ConfigTest, FirstValueWinsAndNegations)
{
    // A "no" prefix with the value 1 negates the option, and with the value 0 it sets it. For a
    // repeated name in the file, the first line counts.
    Config c("txindex=1\ntxindex=2\nnowallet=1\nnofoo=0\n");
    ASSERT_TRUE(c.ok);
    c.m.SelectNetworkSection("main");
    EXPECT_EQ(c.m.GetIntOption("-txindex", 0), 1);
    EXPECT_TRUE(c.m.IsOptionNegated("-wallet"));
    EXPECT_TRUE(c.m.GetBoolOption("-foo", false)); // double negation
}

// Files for LoadConfigFiles, placed in a temporary data directory.
struct ConfigFiles : public ::testing::Test {
    // The test framework builds a new fixture object for each test, so each one starts with its
    // own directory.
    TempDir dir;
    void SetUp() override
    {
        // The managers under test are local, but the files are looked up through the data
        // directory of g_options. The directory is cached, so without clearing the cache an
        // earlier test's directory could still be used.
        g_options.ForceOption("-datadir", dir.path().string());
        ClearDataDirectoryCache();
    }
    void TearDown() override
    {
        // Resets the process-wide state so that later tests do not go on using this directory.
        g_options.ForceOption("-datadir", "");
        ClearDataDirectoryCache();
    }
};

TEST_F(ConfigFiles, MissingMainFileIsFine)
{
    OptionsManager m;
    Register(m);
    std::string error;
    // The directory holds no configuration file. That counts as success with nothing set, unlike a
    // missing included file.
    EXPECT_TRUE(m.LoadConfigFiles(error)) << error;
    EXPECT_FALSE(m.IsOptionSet("-txindex"));
}

TEST_F(ConfigFiles, IncludesOneLevelDeep)
{
    // One include stands in the default section and one under [regtest], so the outcome shows
    // which sections' includes were followed. a.conf asks for a further file, which must be
    // ignored with a warning and not fail the load.
    dir.WriteFile("tolvamere.conf", "txindex=1\nincludeconf=a.conf\n[regtest]\nincludeconf=r.conf\n");
    dir.WriteFile("a.conf", "foo=from-a\nincludeconf=nested.conf\n");
    dir.WriteFile("r.conf", "wallet=from-r\n");
    dir.WriteFile("nested.conf", "foo=nested\n");

    OptionsManager m;
    Register(m);
    std::string error;
    // The warning goes to standard error. The capture has to be ended by GetCapturedStderr before
    // another one can begin.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.LoadConfigFiles(error)) << error;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "warning: -includeconf cannot be used from included files; ignoring -includeconf=nested.conf\n");
    m.SelectNetworkSection("main");
    EXPECT_EQ(m.GetStringOption("-foo", ""), "from-a");
    EXPECT_FALSE(m.IsOptionSet("-wallet")); // the regtest section's include is not read on main

    // With the network chosen on the command line, the network section's include is read.
    const char* argv[] = {"p", "-regtest"};
    ASSERT_TRUE(m.ParseCommandLine(2, argv, error));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.LoadConfigFiles(error)) << error;
    // The text is not needed here, but the call is what ends the capture.
    testing::internal::GetCapturedStderr();
    m.SelectNetworkSection("regtest");
    EXPECT_EQ(m.GetStringOption("-wallet", ""), "from-r");
}

TEST_F(ConfigFiles, NetworkFromTheFileSelectsItsIncludes)
{
    // The network is chosen by the file itself, so the loader has to take regtest=1 into account
    // before it decides which section's includes to read.
    dir.WriteFile("tolvamere.conf", "regtest=1\n[regtest]\nincludeconf=r.conf\n");
    dir.WriteFile("r.conf", "wallet=from-r\n");
    OptionsManager m;
    Register(m);
    std::string error;
    ASSERT_TRUE(m.LoadConfigFiles(error)) << error;
    m.SelectNetworkSection("regtest");
    EXPECT_EQ(m.GetStringOption("-wallet", ""), "from-r");
}

TEST_F(ConfigFiles, IncludeErrors)
{
    dir.WriteFile("tolvamere.conf", "includeconf=missing.conf\n");
    OptionsManager m;
    Register(m);
    std::string error;
    EXPECT_FALSE(m.LoadConfigFiles(error));
    EXPECT_EQ(error, "Failed to include configuration file missing.conf");

    // A command-line negation keeps every include out.
    const char* argv[] = {"p", "-noincludeconf"};
    ASSERT_TRUE(m.ParseCommandLine(2, argv, error));
    // Empties the earlier message so that a failure below prints only what this load reported.
    error.clear();
    EXPECT_TRUE(m.LoadConfigFiles(error)) << error;

    dir.WriteFile("tolvamere.conf", "includeconf=bad.conf\n");
    dir.WriteFile("bad.conf", "\nrpcpassword oops\n");
    // A new manager is needed because m still holds the negation, which would keep bad.conf from
    // being read.
    OptionsManager m2;
    Register(m2);
    EXPECT_FALSE(m2.LoadConfigFiles(error));
    EXPECT_EQ(error, "parse error on line 2: ****");
}

TEST_F(ConfigFiles, OtherConfFileAndDataDirCheck)
{
    // The datadir line is stored only in m. The directory check looks at g_options, which still
    // names the existing temporary directory, so the first load succeeds.
    const auto other = dir.WriteFile("other.conf", "txindex=5\ndatadir=/nonexistent/tvr\n");
    OptionsManager m;
    Register(m);
    m.ForceOption("-conf", other.string());
    std::string error;
    ASSERT_TRUE(m.LoadConfigFiles(error)) << error;
    m.SelectNetworkSection("main");
    EXPECT_EQ(m.GetIntOption("-txindex", 0), 5);

    // The check reads the process-wide options.
    g_options.ForceOption("-datadir", "/nonexistent/tvr");
    EXPECT_FALSE(m.LoadConfigFiles(error));
    EXPECT_EQ(error, "specified data directory \"/nonexistent/tvr\" does not exist.");
}

} // namespace
