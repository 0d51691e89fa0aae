/*
 * Checks how option values from several stores merge into one value or a list, and how the
 * settings file is read and written. Precedence runs from forced values through the command line,
 * the read-write settings and the network section to the default section. A false value is a
 * negation and cancels the values before it in its store. Hand-picked cases pin single rules; then
 * a plain model, the Naive functions, is compared with the real ones over all combinations of a
 * small set of store contents.
 */
#include <tinyformat.h>
#include <util/settings.h>

#include <support/tempdir.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Values = std::vector<SettingValue>;

// Makes the value that marks a negation; the model recognises it by isFalse.
SettingValue F()
{
    return SettingValue(false);
}

std::string Show(const SettingValue& v)
{
    return v.write();
}

// Ends each value with a space, so the expected list texts below end in one too.
std::string Show(const Values& vs)
{
    std::string out;
    for (const auto& v : vs) out += Show(v) + " ";
    return out;
}

TEST(SettingsTest, EdgeCases)
{
    SettingSources s;
    // The last two arguments are the flags for disregarding plain values of the default section
    // and for treating the name as a chain switch.
    EXPECT_TRUE(ResolveSetting(s, "", "foo", false, false).isNull());
    EXPECT_TRUE(ResolveSettingList(s, "", "foo", false).empty());
    EXPECT_FALSE(IsSetOnlyInDefaultSection(s, "", "foo"));

    s.command_line["foo"] = {"a", "b"};
    EXPECT_EQ(ResolveSetting(s, "", "foo", false, false).get_str(), "b");
    EXPECT_EQ(Show(ResolveSettingList(s, "", "foo", false)), "\"a\" \"b\" ");

    SettingSources d;
    // Within the configuration file the first value wins, unlike on the command line; the chain
    // flag turns this back to the last.
    d.config_sections[""]["foo"] = {"x", "y"};
    EXPECT_EQ(ResolveSetting(d, "", "foo", false, false).get_str(), "x");
    EXPECT_EQ(ResolveSetting(d, "", "foo", false, true).get_str(), "y");
    EXPECT_TRUE(IsSetOnlyInDefaultSection(d, "test", "foo"));

    SettingSources n;
    // A negation on the command line is an answer in itself: the lookup gives false and the list
    // stays empty, although the file holds x.
    n.command_line["foo"] = {F()};
    n.config_sections[""]["foo"] = {"x"};
    EXPECT_TRUE(ResolveSetting(n, "", "foo", false, false).isFalse());
    EXPECT_TRUE(ResolveSettingList(n, "", "foo", false).empty());

    // The later c revives the option. Since the list is then no longer empty, the value from the
    // file is added after it.
    n.command_line["foo"] = {F(), "c"};
    EXPECT_EQ(ResolveSetting(n, "", "foo", false, false).get_str(), "c");
    EXPECT_EQ(Show(ResolveSettingList(n, "", "foo", false)), "\"c\" \"x\" ");

    SettingSources all;
    // In the list a forced value pushes out c and s, but not x, because values from the file are
    // kept.
    all.forced["foo"] = "f";
    all.command_line["foo"] = {"c"};
    all.rw_settings["foo"] = "s";
    all.config_sections[""]["foo"] = {"x"};
    EXPECT_EQ(ResolveSetting(all, "", "foo", false, false).get_str(), "f");
    EXPECT_EQ(Show(ResolveSettingList(all, "", "foo", false)), "\"f\" \"x\" ");

    SettingSources ign;
    ign.config_sections[""]["foo"] = {"x"};
    EXPECT_TRUE(ResolveSetting(ign, "test", "foo", true, false).isNull());
    // The ignore flag hides plain values of the default section, but a negation there still
    // counts.
    ign.config_sections[""]["foo"] = {F()};
    EXPECT_TRUE(ResolveSetting(ign, "test", "foo", true, false).isFalse());
    ign.config_sections[""]["foo"] = {"x", F()};
    EXPECT_TRUE(ResolveSettingList(ign, "test", "foo", true).empty());

    SettingSources chain;
    // A chain switch that ends negated is passed over, so the lookup goes on to the file and finds
    // 1.
    chain.command_line["regtest"] = {F()};
    chain.config_sections[""]["regtest"] = {"1"};
    EXPECT_EQ(ResolveSetting(chain, "", "regtest", false, true).get_str(), "1");

    SettingSources arr;
    SettingValue list(SettingValue::VARR);
    SettingValue inner(SettingValue::VARR);
    inner.push_back("i");
    list.push_back("p");
    list.push_back(inner);
    // The single lookup returns the array whole, while the list lookup expands it by one level: p
    // and the inner array become two entries, and the inner one is not opened.
    arr.rw_settings["foo"] = list;
    EXPECT_TRUE(ResolveSetting(arr, "", "foo", false, false).isArray());
    const Values expanded = ResolveSettingList(arr, "", "foo", false);
    ASSERT_EQ(expanded.size(), 2u);
    EXPECT_EQ(expanded[0].get_str(), "p");
    EXPECT_TRUE(expanded[1].isArray());
}

// The prose rules written out plainly, to check the merge functions against.
struct NaiveStores {
    // In this struct nullopt means that the store has no entry for the key, which the tests keep
    // apart from an entry with an empty list.
    std::optional<SettingValue> forced;
    std::optional<Values> command_line;
    std::optional<SettingValue> rw;
    std::optional<Values> network;
    std::optional<Values> defaults;
};

bool EndsNegated(const Values& v)
{
    return !v.empty() && v.back().isFalse();
}

// Each negation discards what was collected so far: a, false, b gives b, and a, false gives
// nothing.
Values AfterLastNegation(const Values& v)
{
    Values out;
    for (const auto& x : v) {
        if (x.isFalse()) {
            out.clear();
        } else {
            out.push_back(x);
        }
    }
    return out;
}

// Walks the stores in order of precedence and returns from the first one that decides; nullopt
// means none did. With false on the command line and x in the default section the result is false,
// but with the chain flag it is x.
std::optional<SettingValue> NaiveResolve(const NaiveStores& s, bool has_section, bool ignore_default, bool chain)
{
    struct Store {
        Values values;
        bool config;
        bool is_default;
    };
    std::vector<Store> stores;
    // The order of these pushes is the precedence, so it must not change.
    if (s.forced) stores.push_back({{*s.forced}, false, false});
    if (s.command_line) stores.push_back({*s.command_line, false, false});
    if (s.rw) stores.push_back({{*s.rw}, false, false});
    // Without a section name the network entry must stay unseen, even when it exists.
    if (has_section && s.network) stores.push_back({*s.network, true, false});
    if (s.defaults) stores.push_back({*s.defaults, true, true});
    for (const Store& st : stores) {
        // Network-only options disregard plain values of the default section.
        if (ignore_default && st.is_default && !EndsNegated(st.values)) continue;
        // Chain switches that end negated are passed over.
        if (chain && EndsNegated(st.values)) continue;
        // Must come after the two skips above, or an ignored chain negation would end the search
        // here.
        if (EndsNegated(st.values)) return SettingValue(false);
        const Values live = AfterLastNegation(st.values);
        // A store ending in a negation has already been handled, so live is empty here just for an
        // entry without values, which decides nothing.
        if (live.empty()) continue;
        // The configuration file's first value wins; elsewhere the last.
        return (st.config && !chain) ? live.front() : live.back();
    }
    return std::nullopt;
}

// Joins the remaining values of all stores in order of precedence, with two flags that shut out
// later stores. With false, c on the command line, s in the read-write settings and x in the
// default section, c is taken, the negation drops s, and x still follows.
Values NaiveList(const NaiveStores& s, bool has_section, bool ignore_default)
{
    Values result;
    auto append = [&result](const Values& vs) {
        for (const auto& v : AfterLastNegation(vs)) result.push_back(v);
    };
    bool later_plain_stores_dropped = false;
    bool config_kept_out = false;
    auto plain_store = [&](const Values& vs, bool forced) {
        // The flag is read before this store can set it, so a store's own values after its
        // negation are kept.
        if (!later_plain_stores_dropped) append(vs);
        // A forced value or any negation drops the later stores outside the file.
        if (forced || AfterLastNegation(vs).size() != vs.size()) later_plain_stores_dropped = true;
        // A store ending in a negation with nothing collected keeps the file out.
        if (EndsNegated(vs) && result.empty()) config_kept_out = true;
    };
    if (s.forced) plain_store({*s.forced}, true);
    if (s.command_line) plain_store(*s.command_line, false);
    if (s.rw) plain_store({*s.rw}, false);
    // Stores from the file heed the second flag alone. With a, false in the network section and x
    // in the default section the list stays empty; if a forced c was collected first, the same
    // stores give c, x.
    auto config_store = [&](const Values& vs) {
        if (!config_kept_out) append(vs);
        if (EndsNegated(vs) && result.empty()) config_kept_out = true;
    };
    if (has_section && s.network) config_store(*s.network);
    if (s.defaults && !ignore_default) config_store(*s.defaults);
    return result;
}

// True when the default section leaves a usable value and no other visible store does. A negation
// elsewhere does not count as being set, so false on the command line does not change the answer.
bool NaiveOnlyDefault(const NaiveStores& s, bool has_section)
{
    auto has = [](const std::optional<Values>& v) { return v && !AfterLastNegation(*v).empty() && !EndsNegated(*v); };
    const bool elsewhere = (s.forced && !s.forced->isFalse()) || has(s.command_line) || (s.rw && !s.rw->isFalse()) ||
                           (has_section && has(s.network));
    return has(s.defaults) && !elsewhere;
}

TEST(SettingsTest, MergeAgreesWithNaiveModel)
{
    // Two different plain values are needed to tell a rule where the first wins from one where the
    // last wins.
    const SettingValue alphabet[] = {SettingValue("a"), SettingValue("b"), F()};
    // Ends up with 14 entries: no entry, an empty list, 3 single values and 9 ordered pairs.
    std::vector<std::optional<Values>> lists = {std::nullopt, Values{}};
    for (const auto& x : alphabet) {
        lists.push_back(Values{x});
        for (const auto& y : alphabet) lists.push_back(Values{x, y});
    }
    std::vector<std::optional<SettingValue>> singles = {std::nullopt, SettingValue("c"), F()};
    int checked = 0;
    for (const auto& forced : singles) {
        for (const auto& cl : lists) {
            for (const auto& rw : singles) {
                for (const auto& net : lists) {
                    for (const auto& def : lists) {
                        NaiveStores n{forced, cl, rw, net, def};
                        SettingSources s;
                        // An absent optional must leave the key out of the map, while an empty
                        // list still creates an entry; both situations are covered.
                        if (forced) s.forced["k"] = *forced;
                        if (cl) s.command_line["k"] = *cl;
                        if (rw) s.rw_settings["k"] = *rw;
                        if (net) s.config_sections["test"]["k"] = *net;
                        if (def) s.config_sections[""]["k"] = *def;
                        for (bool has_section : {false, true}) {
                            // An empty name selects no network section, although the test entry
                            // may be present in the sources.
                            const std::string section = has_section ? "test" : "";
                            for (bool ignore : {false, true}) {
                                for (bool chain : {false, true}) {
                                    const auto expected = NaiveResolve(n, has_section, ignore, chain);
                                    // Values are compared by their written form, and a model
                                    // result of nullopt has to match null. The assertions stop at
                                    // the first mismatch and print the stores that led to it.
                                    const SettingValue got = ResolveSetting(s, section, "k", ignore, chain);
                                    ASSERT_EQ(Show(got), expected ? Show(*expected) : "null")
                                        << "forced " << (forced ? Show(*forced) : "-") << " cl " << (cl ? Show(*cl) : "-")
                                        << " rw " << (rw ? Show(*rw) : "-") << " net " << (net ? Show(*net) : "-")
                                        << " def " << (def ? Show(*def) : "-") << " section " << has_section
                                        << " ignore " << ignore << " chain " << chain;
                                }
                                ASSERT_EQ(Show(ResolveSettingList(s, section, "k", ignore)), Show(NaiveList(n, has_section, ignore)))
                                    << "forced " << (forced ? Show(*forced) : "-") << " cl " << (cl ? Show(*cl) : "-")
                                    << " rw " << (rw ? Show(*rw) : "-") << " net " << (net ? Show(*net) : "-")
                                    << " def " << (def ? Show(*def) : "-") << " section " << has_section
                                    << " ignore " << ignore;
                            }
                            ASSERT_EQ(IsSetOnlyInDefaultSection(s, section, "k"), NaiveOnlyDefault(n, has_section));
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    // The loops make 3 * 14 * 3 * 14 * 14 * 2 = 49392 rounds; the lower bound guards against a
    // list that became nearly empty and would let the test pass without comparing much.
    EXPECT_GT(checked, 10000);
}

TEST(SettingsTest, ReadFile)
{
    TempDir dir;
    std::map<std::string, SettingValue> values;
    std::vector<std::string> errors;
    // A file that does not exist is no error; it reads as an empty set of settings.
    EXPECT_TRUE(ReadSettingValues(dir.path() / "missing.json", values, errors));
    EXPECT_TRUE(values.empty());

    const auto good = dir.WriteFile("good.json", "{\"b\": 1, \"a\": \"x\", \"c\": [true]}");
    EXPECT_TRUE(ReadSettingValues(good, values, errors));
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values["a"].get_str(), "x");

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "Unable to parse settings file %s"},
        {"{\"a\": ", "Unable to parse settings file %s"},
        {"[]", "Found non-object value [] in settings file %s"},
        {"\"text\"", "Found non-object value \"text\" in settings file %s"},
        {"{\"a\": 1, \"a\": 2}", "Found duplicate key a in settings file %s"},
    };
    for (const Case& c : cases) {
        const auto path = dir.WriteFile("bad.json", c.text);
        // The leftover key shows that each read clears the map, even one that fails. The errors
        // are not cleared here either, so a count of 1 in each round shows that the call starts
        // with an empty list.
        values["stale"] = 1;
        EXPECT_FALSE(ReadSettingValues(path, values, errors)) << c.text;
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0], tinyformat::composeText(c.error, path.string())) << c.text;
        EXPECT_EQ(values.count("stale"), 0u);
    }
    // The first of duplicate names stays.
    EXPECT_EQ(values.at("a").getValStr(), "1");
}

TEST(SettingsTest, WriteLayout)
{
    TempDir dir;
    std::vector<std::string> errors;
    const auto path = dir.path() / "s.json";
    EXPECT_TRUE(WriteSettingValues(path, {}, errors));
    // Pins the exact bytes for an empty map, including the indented closing brace and the final
    // newline.
    EXPECT_EQ(TempDir::ReadFile(path), "{\n   }\n");

    std::map<std::string, SettingValue> values;
    // Inserted out of order on purpose: the map sorts its keys, so alpha comes first in the file
    // and zeta last.
    values["zeta"] = "q\"uote";
    values["alpha"] = 5;
    SettingValue arr(SettingValue::VARR);
    arr.push_back("w1");
    arr.push_back(false);
    values["wallet"] = arr;
    SettingValue obj(SettingValue::VOBJ);
    obj.pushKV("k", true);
    values["m"] = obj;
    EXPECT_TRUE(WriteSettingValues(path, values, errors));
    EXPECT_EQ(TempDir::ReadFile(path), "{\n"
                                      "    \"alpha\": 5,\n"
                                      "    \"m\": {\n"
                                      "     \"k\": true\n"
                                      "    },\n"
                                      "    \"wallet\": [\n"
                                      "     \"w1\",\n"
                                      "     false\n"
                                      "    ],\n"
                                      "    \"zeta\": \"q\\\"uote\"\n"
                                      "   }\n");
    // Reads the same file back, which shows that the escaped quote survives and that neither call
    // left an error.
    std::map<std::string, SettingValue> back;
    EXPECT_TRUE(ReadSettingValues(path, back, errors));
    EXPECT_EQ(back.size(), 4u);
    EXPECT_EQ(back["zeta"].get_str(), "q\"uote");
    EXPECT_TRUE(errors.empty());
}

// Opening and writing fail with different messages, so each needs its own path: a directory that
// does not exist, and the Linux device that reports no space on writing.
TEST(SettingsTest, WriteFailuresAreReported)
{
    std::vector<std::string> errors;
    EXPECT_FALSE(WriteSettingValues("/nonexistent-dir/s.json", {}, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error: Unable to open settings file /nonexistent-dir/s.json for writing");
    // Cleared so that the count below covers the second failure alone.
    errors.clear();
    // A full device accepts the open and fails the write.
    EXPECT_FALSE(WriteSettingValues("/dev/full", {{"a", SettingValue("b")}}, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed writing settings file /dev/full");
}

} // namespace
