/*
 * Checks how keys of configuration files are turned into search terms and linked to the code that
 * names them as whole words. A key yields itself and terms derived from its pieces; the build
 * drops terms that are stop words, too short or too common, counts the code files in which the
 * others occur, and then links in a second pass. Word matching is tested at many offsets and
 * against a plain version of the rule, with random texts. Further tests cover the limits on common
 * terms, a budget that stops either pass, and discovery from changed paths. Polls and cache
 * lookups are observed where work must not happen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "edges/config_edges/generic.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::config_edges::generic {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;
using types::Fragment;

const Root kRoot = std::string_view("/r");

EdgeMap build(const std::vector<Fragment>& fragments) { return ConfigToCodeEdgeBuilder().build(fragments, kRoot); }

TEST(ConfigKeys, TermsOfEachFormat) {
  struct Case {
    std::string extension;
    std::string content;
    KeyTerms expected;
  };
  // The flag is true for a whole key and false for a derived term. Keys are lowered and split at
  // "_" and "-", but not at dots or at a capital: DB_HOST_NAME gives host, name and the joined
  // dbhostname, while databaseUrl stays one term. A piece of two letters such as "db" is left out,
  // though "br" stands as a whole key. Env keys must start their line without "export", and a YAML
  // list item gives no key.
  std::vector<Case> cases = {
      {".env", "DB_HOST_NAME=x", {{"db_host_name", true}, {"host", false}, {"name", false}, {"dbhostname", false}}},
      {".env", "SERVER_PORT=8080",
       {{"server_port", true}, {"server", false}, {"port", false}, {"serverport", false}}},
      {".env", "export SERVER_PORT=8080\n  SERVER_PORT=8080\n", {}},
      {".yaml", "version: 1\na: 2\nretries: 3\n- name: x\n", {{"version", true}, {"retries", true}}},
      {".yml", "outer:\n  Inner-Key: 1\n", {{"outer", true}, {"inner-key", true}, {"inner", false}, {"key", false}, {"innerkey", false}}},
      {".json", R"({"databaseUrl": "x", "n": 1})", {{"databaseurl", true}}},
      {".toml", "  max_connections = 5", {{"max_connections", true}, {"max", false}, {"connections", false},
                                           {"maxconnections", false}}},
      {".ini", "[db]\nhost = x\n", {{"host", true}}},
      {".xml", "<server.port>1</server.port><br/>", {{"server.port", true}, {"br", true}}},
      {".properties", "spring.datasource.url=x\nlog-level: 3\n",
       {{"spring.datasource.url", true}, {"log-level", true}, {"log", false}, {"level", false}, {"loglevel", false}}},
      {".md", "a_b_c = 1", {}},
      {"", "a_b_c = 1", {}},
      // A term met as a piece and later as a whole key keeps the whole-key flag.
      {".env", "PORT_HOST=1\nHOST=2\n", {{"port_host", true}, {"port", false}, {"host", true}, {"porthost", false}}},
      // Pieces may repeat; each counts once.
      {".env", "NAME_NAME=1", {{"name_name", true}, {"name", false}, {"namename", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_config_keys(c.extension, c.content), c.expected) << c.content;
}

TEST(ConfigKeys, FileKinds) {
  // A file called just .env is not a configuration file here, whereas a name before that ending
  // makes it one.
  EXPECT_FALSE(is_config_file("/r/.env"));
  EXPECT_TRUE(is_config_file("/r/production.env"));
  EXPECT_TRUE(is_config_file("/r/settings.YAML"));
  EXPECT_FALSE(is_config_file("/r/README.md"));
  EXPECT_TRUE(is_code_file("/r/app.py"));
  EXPECT_FALSE(is_code_file("/r/app.yaml"));
  // The sizes pin both tables, so adding or removing an entry has to be repeated here. The loop
  // below keeps the two file kinds apart: no extension may make a file both configuration and
  // code.
  EXPECT_EQ(CONFIG_EXTENSIONS->size(), 10u);
  EXPECT_EQ(KEY_STOP_WORDS->size(), 55u);
  for (std::string_view extension : *CONFIG_EXTENSIONS) EXPECT_FALSE(is_code_file("/r/x" + std::string(extension)));
}

TEST(ConfigToCode, Identity) {
  ConfigToCodeEdgeBuilder b;
  EXPECT_EQ(b.name(), "configtocode");
  EXPECT_EQ(b.category(), std::optional<std::string_view>("config_generic"));
  EXPECT_FALSE(b.is_fallback());
}

TEST(ConfigToCode, AKeyLinksTheCodeThatNamesItAsAWholeWord) {
  Fragment yaml = code("/r/config.yaml", 1, 1, "database_url: x");
  Fragment upper = code("/r/app.py", 1, 1, "url = env['DATABASE_URL']");
  Fragment mixed = code("/r/b.py", 1, 1, "Database_Url()");
  Fragment plural = code("/r/c.py", 1, 1, "database_urls = 1");
  Fragment prefixed = code("/r/d.py", 1, 1, "my_database_url = 1");
  Fragment accented = code("/r/e.py", 1, 1, "database_url\xc3\xa9 = 1");
  // The literal is split after the escape because a hex escape takes in all hex digits that
  // follow, and the "da" of "database" would be read as part of it.
  Fragment accented_before = code("/r/f.py", 1, 1, "x = \xc3\xa9" "database_url");
  Fragment at_end = code("/r/g.py", 1, 1, "x=(database_url");
  EdgeMap map = build({yaml, upper, mixed, plural, prefixed, accented, accented_before, at_end});
  EXPECT_EQ(weight_of(map, yaml.id, upper.id), 0.35);
  EXPECT_EQ(weight_of(map, upper.id, yaml.id), 0.35 * 0.5);
  EXPECT_EQ(weight_of(map, upper.id, yaml.id), 0.175);
  EXPECT_EQ(weight_of(map, yaml.id, mixed.id), 0.35);
  EXPECT_EQ(weight_of(map, yaml.id, at_end.id), 0.35);
  for (const Fragment* f : {&plural, &prefixed, &accented, &accented_before})
    EXPECT_FALSE(weight_of(map, yaml.id, f->id)) << f->id.path_view();
  // Three code files are linked, both ways. The bytes of an accented letter lie above ASCII and
  // continue the word, so the term is not whole beside them.
  EXPECT_EQ(map.size(), 6u);
}

// The matcher reads text eight and sixty-four bytes at a time: terms of one
// word and of several, short and long, at every offset across those widths,
// between every kind of byte, eight code files a build (the most a term links).
TEST(ConfigToCode, WholeWordsAreFoundAtEveryOffsetBetweenEveryKindOfByte) {
  struct Term {
    std::string key;     // as the configuration file writes it
    std::string spoken;  // as code names it
  };
  const std::vector<Term> terms = {{"retries", "RETRIES"},
                                   {"app.name/long.enough", "APP.name/Long.Enough"},
                                   {"x9longkeynameoftwentybytes", "x9longKEYnameoftwentybytes"}};
  struct Neighbour {
    std::string bytes;
    bool ends_word;
  };
  // The accented letter is two bytes and "\x80" is a lone one; both continue a word. The zero byte
  // ends one, and it is built by count and character because a literal would be cut off at it.
  const std::vector<Neighbour> neighbours = {{" ", true},  {"(", true},  {"\n", true},         {"-", true},
                                             {"a", false}, {"Z", false}, {"_", false},         {"7", false},
                                             {"\xc3\xa9", false}, {"\x80", false}, {std::string(1, '\0'), true}};
  struct Case {
    std::string text;
    bool links;
  };
  for (const Term& term : terms) {
    std::vector<Case> cases;
    // Offsets up to 72 cross the 64-byte width and then one more step of eight. Each offset gives
    // 122 texts, 11 by 11 neighbours and one that ends with the term, which makes 8906 for a term.
    for (size_t offset = 0; offset <= 72; ++offset) {
      cases.push_back({std::string(offset, 'q') + " " + term.spoken, true});  // the text's last word
      for (const Neighbour& before : neighbours)
        for (const Neighbour& after : neighbours)
          cases.push_back({std::string(offset, ' ') + before.bytes + term.spoken + after.bytes + " tail",
                           before.ends_word && after.ends_word});
    }
    const Fragment config = code("/r/app.properties", 1, 1, term.key + "=1");
    for (size_t first = 0; first < cases.size(); first += 8) {
      std::vector<Fragment> fs = {config};
      for (size_t c = first; c < std::min(first + 8, cases.size()); ++c)
        fs.push_back(code("/r/m" + std::to_string(c - first) + ".py", 1, 1, cases[c].text));
      const EdgeMap map = build(fs);
      // The configuration fragment is at index 0, so case c of this batch sits at c - first + 1.
      for (size_t c = first; c < std::min(first + 8, cases.size()); ++c)
        EXPECT_EQ(weight_of(map, config.id, fs[c - first + 1].id).has_value(), cases[c].links)
            << term.key << " in [" << cases[c].text << "]";
    }
  }
}

// The rule the matcher keeps: the term, ASCII case aside, where the byte
// before and the byte after (if any) each end a word, that is are ASCII and
// neither a letter, a digit nor '_'.
bool names_as_word(std::string_view term, std::string_view text) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto ends_word = [](char c) {
    // The cast matters because a char may be negative, and isalnum is undefined for negative
    // values other than EOF.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && !std::isalnum(b) && b != '_';
  };
  // The sum is compared instead of text.size() - term.size(), which would wrap around for a term
  // longer than the text. A place with a bad neighbour is only skipped: in "my_retries retries"
  // the hit at 3 fails on "_" and the one at 11 succeeds.
  for (size_t at = 0; at + term.size() <= text.size(); ++at) {
    if ((at > 0 && !ends_word(text[at - 1])) ||
        (at + term.size() < text.size() && !ends_word(text[at + term.size()])))
      continue;
    if (std::equal(term.begin(), term.end(), text.begin() + at, [&](char t, char c) { return fold(t) == fold(c); }))
      return true;
  }
  return false;
}

// Random texts of terms' spellings, near misses and every kind of neighbour:
// a configuration fragment links a code fragment exactly where the rule finds
// one of its searched terms. The keys have heads of 3 to 24 bytes, and
// near misses keep a long head's first and last eight bytes and its length.
TEST(ConfigToCode, TheMatcherLinksWhatThePlainRuleFinds) {
  const std::vector<std::string> keys = {"retries", "eightchr", "nine_char", "sixteen_bytes_ok",
                                         "abcdefgh_middle_ijklmnop", "app.name/long.enough"};
  const std::vector<std::string> pieces = {
      "retries", "RETRIES", "Retrie", "eightchr", "EightChr", "eightch", "nine_char", "NINE_CHAR", "ninechar",
      "nine", "sixteen_bytes_ok", "SIXTEEN_bytes_OK", "sixteen_bytes_o", "abcdefgh_middle_ijklmnop",
      "ABCDEFGH_MIDDLE_IJKLMNOP", "abcdefgh_muddle_ijklmnop", "abcdefghmiddleijklmnop", "app.name/long.enough",
      "APP.Name/Long.Enough", "app.name/long.enougH", "app.name", "app", " ", "(", ".", "/", "-", "_", "\n", "7",
      "x", "Q", "\xc3\xa9", "\x80", std::string(1, '\0')};
  std::vector<Fragment> configs;
  std::vector<std::vector<std::string>> searched;
  for (size_t i = 0; i < keys.size(); ++i) {
    configs.push_back(code("/r/c" + std::to_string(i) + ".properties", 1, 1, keys[i] + "=1"));
    searched.emplace_back();
    // Repeats the builder's own choice of terms, at least four bytes and no stop word, and must
    // change with it. The key nine_char is split into nine and char and joined to ninechar, so
    // text without the whole key can still link.
    for (const auto& [term, whole] : extract_config_keys(".properties", keys[i] + "=1"))
      if (term.size() >= 4 && !KEY_STOP_WORDS->contains(term)) searched.back().push_back(term);
  }
  // With a fixed seed the engine gives the same sequence on each run and platform. The remainder
  // is used below because the standard distributions may differ between libraries.
  std::mt19937 random(69);
  for (int round = 0; round < 150; ++round) {
    std::vector<Fragment> fs = configs;
    // Eight code files cannot pass the limit on common terms, and the six configuration files
    // share no derived term. So neither rule for dropping terms can hide a difference between the
    // matcher and the plain rule.
    for (int k = 0; k < 8; ++k) {
      std::string text;
      for (size_t n = 1 + random() % 10; n > 0; --n) text += pieces[random() % pieces.size()];
      fs.push_back(code("/r/m" + std::to_string(k) + ".py", 1, 1, text));
    }
    const EdgeMap map = build(fs);
    for (size_t k = configs.size(); k < fs.size(); ++k)
      for (size_t j = 0; j < configs.size(); ++j) {
        const std::string_view text = fs[k].content_view();
        const bool named = std::ranges::any_of(searched[j], [&](const std::string& t) { return names_as_word(t, text); });
        EXPECT_EQ(weight_of(map, configs[j].id, fs[k].id).has_value(), named) << keys[j] << " in [" << text << "]";
      }
  }
}

std::vector<Fragment> users(size_t files, const std::string& line) {
  std::vector<Fragment> out;
  for (size_t i = 0; i < files; ++i) out.push_back(code("/r/src/m" + std::to_string(i) + ".py", 1, 1, line));
  return out;
}

TEST(ConfigToCode, ATermFoundInNineCodeFilesLinksNothing) {
  Fragment yaml = code("/r/config.yaml", 1, 1, "retries: 3");
  for (size_t files : {8u, 9u}) {
    std::vector<Fragment> fs = users(files, "x = RETRIES");
    // The limit counts files, not fragments: with eight files there are nine fragments that name
    // the key, and all nine are linked both ways.
    fs.push_back(code("/r/src/m0.py", 2, 2, "retries again"));  // a second fragment of a counted file
    fs.push_back(yaml);
    EdgeMap map = build(fs);
    EXPECT_EQ(map.size(), files == 8 ? 2 * 9u : 0u) << files;
  }
}

TEST(ConfigToCode, ATermTooCommonInEarlyFragmentsLinksNothingLaterWhileOthersStillDo) {
  std::vector<Fragment> fs = users(9, "x = RETRIES");
  // The padding puts 5000 fragments between the nine files that use up the limit and the last code
  // fragment, which names both keys. It must not be linked to the dropped one, but its other term
  // still has to work.
  for (size_t i = 0; i < 5000; ++i) fs.push_back(code("/r/pad/p" + std::to_string(i) + ".py", 1, 1, "pass"));
  const Fragment late = code("/r/late.py", 1, 1, "RETRIES or TIMEOUT_MS");
  const Fragment retries = code("/r/a.yaml", 1, 1, "retries: 3");
  const Fragment timeout = code("/r/b.yaml", 1, 1, "timeout_ms: 1");
  fs.insert(fs.end(), {late, retries, timeout});
  EdgeMap map = build(fs);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(weight_of(map, timeout.id, late.id));
}

TEST(ConfigToCode, ATermDefinedInNineConfigurationFilesIsDropped) {
  for (size_t files : {8u, 9u}) {
    std::vector<Fragment> fs = {code("/r/app.py", 1, 1, "timeout_ms")};
    for (size_t i = 0; i < files; ++i) fs.push_back(code("/r/c" + std::to_string(i) + ".yaml", 1, 1, "timeout_ms: 1"));
    // The limit of eight applies to the defining side as well. Eight files linked to one code
    // file, both ways, give 16 entries; a ninth definition removes the term for all of them.
    EXPECT_EQ(build(fs).size(), files == 8 ? 16u : 0u) << files;
  }
}

TEST(ConfigToCode, DerivedTermsCommonToAQuarterOfTheConfigurationFilesAreDropped) {
  // Eight configuration files: "alpha" is derived in 3 (12 > 8), "gamma" in 2, "delta" a whole key in 3.
  std::vector<Fragment> fs;
  std::vector<std::string> texts = {"alpha_one: 1\ngamma_one: 1\ndelta: 1", "alpha_two: 1\ngamma_two: 1\ndelta: 1",
                                    "alpha_six: 1\ndelta: 1", "zz: 1", "zz: 1", "zz: 1", "zz: 1", "zz: 1"};
  // The key "zz" is too short to be searched, so these five files only raise the number of
  // configuration files to eight.
  for (size_t i = 0; i < texts.size(); ++i) fs.push_back(code("/r/c" + std::to_string(i) + ".yaml", 1, 3, texts[i]));
  Fragment alpha_gamma = code("/r/a.py", 1, 1, "alpha + gamma");
  Fragment delta = code("/r/d.py", 1, 1, "delta");
  Fragment alpha = code("/r/e.py", 1, 1, "alpha");
  fs.insert(fs.end(), {alpha_gamma, delta, alpha});
  EdgeMap map = build(fs);
  EXPECT_EQ(weight_of(map, fs[0].id, alpha_gamma.id), 0.35);
  EXPECT_EQ(weight_of(map, fs[1].id, alpha_gamma.id), 0.35);
  // The third file has alpha but no gamma, so without alpha nothing ties it to this code. The
  // first two files are linked through gamma, which appears in two of eight: 8 is not above 8.
  EXPECT_FALSE(weight_of(map, fs[2].id, alpha_gamma.id));
  EXPECT_EQ(weight_of(map, fs[2].id, delta.id), 0.35);
  // Two links through gamma and three through delta, stored both ways. As a whole key, delta is
  // exempt from the quarter rule although it is in three files like alpha.
  EXPECT_EQ(map.size(), 2 * 5u);

  // With three configuration files nothing is common.
  std::vector<Fragment> three = {code("/r/a.yaml", 1, 1, "alpha_one: 1"), code("/r/b.yaml", 1, 1, "alpha_two: 1"),
                                 code("/r/c.yaml", 1, 1, "alpha_six: 1"), code("/r/app.py", 1, 1, "alpha")};
  // All three files derive alpha, which is more than a quarter, yet it is kept with so few files:
  // three links both ways.
  EXPECT_EQ(build(three).size(), 6u);
}

TEST(ConfigToCode, OddKeysAreSearchedThroughTheirOwnExpression) {
  Fragment xml = code("/r/layout.xml", 1, 1, "<gr\xc3\xb6\xc3\x9f" "e>1</gr\xc3\xb6\xc3\x9f" "e>");
  // The key ends in a dot, so it needs a word character after it where an ordinary term must have
  // none: "APP.run()" matches.
  Fragment props = code("/r/app.properties", 1, 1, "app.=5");
  // Capital Ö has to match the small letter of the key, so case is folded beyond ASCII for such a
  // term.
  Fragment unicode_user = code("/r/a.py", 1, 1, "x = GR\xc3\x96\xc3\x9f" "E");
  Fragment unicode_inside = code("/r/b.py", 1, 1, "x = kgr\xc3\xb6\xc3\x9f" "e");
  Fragment dot_user = code("/r/c.py", 1, 1, "APP.run()");
  Fragment dot_alone = code("/r/d.py", 1, 1, "app. x");
  EdgeMap map = build({xml, props, unicode_user, unicode_inside, dot_user, dot_alone});
  EXPECT_EQ(weight_of(map, xml.id, unicode_user.id), 0.35);
  EXPECT_FALSE(weight_of(map, xml.id, unicode_inside.id));
  EXPECT_EQ(weight_of(map, props.id, dot_user.id), 0.35);
  EXPECT_FALSE(weight_of(map, props.id, dot_alone.id));  // "\b" after "." needs a word character
}

TEST(ConfigToCode, StopWordsAndShortTermsAreNeverSearched) {
  Fragment env = code("/r/prod.env", 1, 1, "SERVER_PORT=1");
  Fragment server = code("/r/a.py", 1, 1, "server");
  Fragment port = code("/r/b.py", 1, 1, "port");
  Fragment yaml = code("/r/c.yaml", 1, 1, "version: 1\nabc: 2");
  Fragment version = code("/r/d.py", 1, 1, "version abc");
  // "server" and "version" are stop words and "abc" has only three letters. "port" passes both
  // tests, so SERVER_PORT still links through that piece.
  EdgeMap map = build({env, server, port, yaml, version});
  EXPECT_FALSE(weight_of(map, env.id, server.id));
  EXPECT_EQ(weight_of(map, env.id, port.id), 0.35);
  EXPECT_FALSE(weight_of(map, yaml.id, version.id));
}

TEST(ConfigToCode, NoConfigurationOrNoCodeGivesNothingWithoutAPoll) {
  auto budget = resource::RunBudget::from_timeout(300);
  // The run is cancelled from the start, so a single poll would record a reason. Empty reasons at
  // the end show that the builder returned before polling, also in the third case, where the
  // one-letter key gives no term.
  budget->cancel_flag()->store(true);
  resource::BudgetScope scope(budget);
  EXPECT_TRUE(build({code("/r/a.yaml", 1, 1, "retries: 1")}).empty());
  EXPECT_TRUE(build({code("/r/a.py", 1, 1, "retries")}).empty());
  EXPECT_TRUE(build({code("/r/a.yaml", 1, 1, "a: 1"), code("/r/a.py", 1, 1, "retries")}).empty());
  EXPECT_TRUE(budget->reasons().empty());
}

// 130 code fragments, each naming its own key: both passes poll at 0, 64 and 128.
std::vector<Fragment> polled_request() {
  std::vector<Fragment> fs;
  std::string yaml;
  for (size_t i = 0; i < 130; ++i) {
    fs.push_back(code("/r/src/m" + std::to_string(i) + ".py", 1, 1, "key" + std::to_string(i) + "x"));
    yaml += "key" + std::to_string(i) + "x: 1\n";
  }
  // The configuration fragment goes last, so the index of a code fragment equals the number in its
  // key, and callers can find the configuration with back().
  fs.push_back(code("/r/config.yaml", 1, 130, yaml));
  return fs;
}

TEST(ConfigToCode, ABudgetStopInTheCountingPassGivesAnEmptyMap) {
  // The polls at 0 and 64 pass and the one at 128 stops the counting pass. File counts are then
  // incomplete and cannot show which terms are too common, so nothing is linked.
  test_support::ScopedEnv env("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "2");
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  EXPECT_TRUE(build(polled_request()).empty());
  EXPECT_EQ(budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::Deadline});
}

TEST(ConfigToCode, ABudgetStopWhileLinkingKeepsTheEdgesBeforeTheLastPoll) {
  std::vector<Fragment> fs = polled_request();
  // The reference stays valid because the vector is not changed after this.
  const Fragment& config = fs.back();
  test_support::ScopedEnv env("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "5");  // counting 0, 64, 128; linking 0, 64
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  EdgeMap map = build(fs);
  // The sixth poll, at 128 in the linking pass, stops the build. Fragments 0 to 127 have been
  // linked by then, each both ways, and fragment 128 has not.
  EXPECT_EQ(map.size(), 2 * 128u);
  EXPECT_TRUE(weight_of(map, config.id, fs[127].id));
  EXPECT_FALSE(weight_of(map, config.id, fs[128].id));
  EXPECT_EQ(resource::edge_tally(), 2 * 128u);  // charged at the polls at 64 and 128
}

TEST(ConfigToCode, WithoutABudgetEveryFragmentLinks) { EXPECT_EQ(build(polled_request()).size(), 2 * 130u); }

// --- discover ----------------------------------------------------------------

std::vector<std::string> discover(const std::vector<std::string>& changed, const std::vector<std::string>& candidates,
                                  MapCache& cache) {
  return paths_of(ConfigToCodeEdgeBuilder().discover(entries(changed), entries(candidates), kRoot, cache));
}

TEST(ConfigToCodeDiscover, NamesTheCodeFilesThatMentionAChangedKey) {
  MapCache cache{{"/r/settings.yaml", "database_url: x\nversion: 2\n"},
                 {"/r/app.py", "DATABASE_URL = 1"},
                 {"/r/b.py", "version = 3"},
                 {"/r/notes.md", "database_url"},
                 {"/r/other.yaml", "database_url: y"},
                 {"/r/c.go", "var databases = 1"}};
  // Only app.py qualifies, and it is returned once although listed twice. b.py names just a stop
  // word, notes.md and other.yaml are not code, and "databases" is not the key as a whole word.
  // The changed x.py adds no keys, since it is not configuration.
  EXPECT_EQ(discover({"/r/settings.yaml", "/r/x.py"},
                     {"/r/app.py", "/r/b.py", "/r/notes.md", "/r/other.yaml", "/r/settings.yaml", "/r/c.go", "/r/app.py"},
                     cache),
            (std::vector<std::string>{"/r/app.py"}));
}

TEST(ConfigToCodeDiscover, NothingWithoutAChangedConfigurationFileOrSearchableKey) {
  MapCache cache{{"/r/app.py", "anything"}, {"/r/a.yaml", "version: 1\nab: 2"}};
  EXPECT_TRUE(discover({"/r/app.py"}, {"/r/app.py"}, cache).empty());
  // With no configuration file among the changed paths, not even the candidate is read.
  EXPECT_EQ(cache.lookups, 0u);
  // One key is a stop word and the other has two letters, so no term is left to look for, even
  // though the file itself is read.
  EXPECT_TRUE(discover({"/r/a.yaml"}, {"/r/app.py"}, cache).empty());
  // A changed file that the cache does not hold gives no keys and no error.
  EXPECT_TRUE(discover({"/r/missing.yaml"}, {"/r/app.py"}, cache).empty());
}

}  // namespace
}  // namespace tavolin::edges::config_edges::generic
