/*
 * Turns a diff and its core fragments into a weighted list of names to look up, with kinds such as
 * "definition", "impact" or "test". extract_needs drives the work: its passes read the changed
 * lines or the fragments and enter lower-cased names into one NeedsMap, where the first entry for
 * a kind and name wins. The order of the passes therefore counts, above all for the test pass,
 * which matches names found by earlier ones. Remaining words of the diff come in last as
 * background, or as fallback definitions if the map stayed empty, and the result is sorted.
 */
#include "utility/needs.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
#include <span>

#include "edges/base.hpp"
#include "env/settings.hpp"
#include "graph/paths.hpp"
#include "identifiers/identifiers.hpp"
#include "resource/run_budget.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/total_order.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::utility::needs {
namespace {

// The source text of the list, in byte order, 79 CRLF-ended lines.
constexpr std::string_view kCommonWordsText =
    "__enter__ __eq__ __exit__ __hash__ __init__ __iter__ __len__ __main__ __name__\r\n"
    "__next__ __repr__ __str__ abort abstract accept account acquire action adapter\r\n"
    "add addeventlistener address admin after afterall aftereach alert alerts alias\r\n"
    "alpine alter and annotations api apiversion app append appendchild apply arg\r\n"
    "args arn array arraylist artifact artifacts as assert async auth authorization\r\n"
    "avg await aws azure balance bar base bash basic baz bearer before beforeall\r\n"
    "beforeeach begin between bind body bool boolean border branch branches break\r\n"
    "buffer build builder button byte cache call callable callback case catch\r\n"
    "category cert certificate channel char check checked checkout cherry child\r\n"
    "children cidr cidr_blocks class classname clear client clojure clone cloneable\r\n"
    "close cls cluster clusterrole code collection collections color column command\r\n"
    "comment comments commit common comparable comparator component computed concat\r\n"
    "config configmap connect connection console const constraint constructor\r\n"
    "consumer container containers contains content context continue controller\r\n"
    "convert cookie cookies copy core count cplusplus create createcontext\r\n"
    "createelement createref cron cronjob csharp csv ctx daemonset darwin data date\r\n"
    "datetime debian debug declare decode decrypt def default defaults defer define\r\n"
    "definecomponent defineemits defineexpose definemodel defineprops defineslots\r\n"
    "del delete deploy deployment describe description dest destroy development\r\n"
    "dict digest dir disable disabled disconnect dispatch display dispose distinct\r\n"
    "div dns do document done double download downstream drop dst duration each\r\n"
    "echo edge edges effect egress element elements elif elixir else email emit\r\n"
    "enable encode encrypt end endif endpoint entry entrypoint enum env equals\r\n"
    "erlang err error errors esac eval event events every except exec execute\r\n"
    "exists exit expect export exports expose extend extends extern factory false\r\n"
    "fetch fi field file filter final finalize finally find fixme fixture flag\r\n"
    "flags flex float float32 float64 flush foo for foreign form format forwardref\r\n"
    "fprintf from func function future gateway gcp get getelementbyid given global\r\n"
    "golang goto grant grid group hack handle handler hash hashcode hashmap hashset\r\n"
    "haskell having head header headers heads healthcheck heap height helper\r\n"
    "helpers hidden hide history host href html http https id idx if ifdef ifndef\r\n"
    "image img impl implement implements import in include includes index info\r\n"
    "ingress inherit init inline inner innerhtml input insert install instance\r\n"
    "instanceof int int16 int32 int64 int8 interface internal interval into invoke\r\n"
    "is isize it item items iterable iterator java javascript job jobs join json\r\n"
    "jsonencode key keys kind kotlin kwargs label labels lambda leaf left len\r\n"
    "length let level like limit limits link linkedlist linux list listen listener\r\n"
    "load local localhost locals location lock log logger login logout long main\r\n"
    "make manager map margin master match math max memo merge message messages meta\r\n"
    "metadata method middleware min mixin mock mode model models module mount msg\r\n"
    "mutable name names namespace navigator needs new nexttick ngafterviewinit\r\n"
    "ngonchanges ngondestroy ngoninit nil node nodes none nonlocal not note\r\n"
    "notification notifications notify null num number obj object offset\r\n"
    "onbeforemount onchange onclick onmounted onsubmit onunmounted onupdated open\r\n"
    "option optional options or order organization origin outer output override\r\n"
    "package padding page pages pair param params parent parse pass password path\r\n"
    "pattern perl permission phone pipe pipeline placeholder plugin policy poll\r\n"
    "pool pop port ports predicate prefix primary print printf println private proc\r\n"
    "process producer production profile profiler project promise props protected\r\n"
    "protocol prototype provider proxy public publish pull push put python query\r\n"
    "queryselector queue qux raise reactive read readonly rebase receive record\r\n"
    "redirect reduce ref reference referer refs region register registry reject\r\n"
    "release remote remove render replace replicas repository req request requests\r\n"
    "require required res reset resolve resource resources response result results\r\n"
    "retry return revoke right role rolebinding rollback root route router routes\r\n"
    "row ruby rule rules run runnable runs rust save scala schedule schema scope\r\n"
    "script search secret security_group select selected selector self send\r\n"
    "serializable server service serviceaccount services session set settings setup\r\n"
    "share shift short should show sign signal signed size size_t sizeof sleep\r\n"
    "slice socket some sort source span spec splice split sprintf spy src ssl stack\r\n"
    "stage staging start stash state statefulset static status step steps stop\r\n"
    "stopsignal str strategy stream strictmode string strip struct stub style\r\n"
    "styles sub subnet subscribe suffix suite sum super supplier suspense swift\r\n"
    "switch system table tag tags target task tasks tbody tcp team teardown temp\r\n"
    "template terraform test testing text textcontent thead then this throw throws\r\n"
    "time timeout timestamp title tls tmp todo token tokens toml toref torefs\r\n"
    "tostring trait transform trap treemap trigger trim true truncate try tuple\r\n"
    "type typedef typeof typescript ubuntu udp uid uint uint16 uint32 uint64 uint8\r\n"
    "undefined union unique unknown unlock unmount unregister unset unshift\r\n"
    "unsigned until update upload upstream uri url useactiondata usecallback\r\n"
    "usecontext usedebugvalue usedeferredvalue usedispatch useeffect usefetcher\r\n"
    "useid useimperativehandle uselayouteffect useloaderdata uselocation usememo\r\n"
    "usemutation usenavigate useoutletcontext useparams usequery user usereducer\r\n"
    "useref username users uses usesearchparams useselector usestate usestore\r\n"
    "usesubscription usetransition using usize util utils uuid validate validation\r\n"
    "value values var variable vector verify version view views virtual void\r\n"
    "volatile volume volumes vpc wait warn warning watcheffect when where while\r\n"
    "width window windows with workdir worker workflow wrapper write xml xxx yaml\r\n"
    "yield zone\r\n";

constexpr std::string_view kBuiltinCalls[] = {
    "range", "enumerate", "zip", "sorted", "reversed", "isinstance", "issubclass", "hasattr", "getattr",
    "setattr", "delattr", "callable", "iter", "next", "any", "all", "abs", "round", "pow", "divmod", "repr",
    "dir", "vars", "globals", "locals", "breakpoint", "property", "classmethod", "staticmethod", "dataclass",
    "object", "exception", "baseexception", "valueerror", "typeerror", "keyerror", "indexerror",
    "attributeerror", "importerror", "runtimeerror", "stopiteration", "generatorexit", "oserror", "ioerror",
    "filenotfounderror", "permissionerror", "notimplementederror", "zerodivisionerror", "overflowerror",
    "memoryerror", "recursionerror", "unicodeerror", "assertionerror", "lookuperror", "arithmeticerror",
    "array.from", "object.keys", "object.values", "object.entries", "array.isarray", "number.isnan",
    "number.isfinite", "parseint", "parsefloat", "isnan", "isfinite", "settimeout", "setinterval",
    "clearinterval", "cleartimeout", "requestanimationframe", "cancelanimationframe", "typeof", "void", "make",
    "append", "panic", "recover", "cap", "println", "printf", "sprintf", "fprintf", "errorf", "vec", "arc",
    "unwrap", "usestate", "useeffect", "usecontext", "usereducer", "usecallback", "usememo", "useref",
    "uselayouteffect", "useimperativehandle", "usedebugvalue", "useid", "usetransition", "usedeferredvalue",
    "createcontext", "forwardref", "createref", "suspense", "strictmode", "profiler", "usenavigate",
    "useparams", "uselocation", "usesearchparams", "useloaderdata", "useactiondata", "usefetcher",
    "useoutletcontext", "usedispatch", "useselector", "usestore", "usequery", "usemutation",
    "usesubscription", "describe", "beforeeach", "aftereach", "beforeall", "afterall", "assert",
};

// The patterns run on one changed line at a time.
const util::Lazy<util::Regex> CALL_RE([] { return util::Regex(R"((\w+)\s*\()"); });
// Takes a capitalised name of two or more characters after a colon or an arrow: "def f(a: Foo) ->
// Bar" gives Foo and Bar, while "-> T" gives nothing.
const util::Lazy<util::Regex> TYPE_ANNOTATION_RE([] { return util::Regex(R"((?::|->)\s*([A-Z]\w+))"); });
// A comma opens a match as well as a bracket, so both arguments of "Map<Key, Value>" are found:
// Key after "<" and Value after ",". Unlike the annotation pattern it accepts a single letter, and
// the comma need not stand inside brackets.
const util::Lazy<util::Regex> GENERIC_ARG_RE([] { return util::Regex(R"([\[<,]\s*([A-Z]\w*))"); });
// Captures the first word inside the parenthesis, in any letter case of the keyword:
// "Assert(ledger > 0)" gives ledger. The \b keeps "static_assert(" out, as the underscore before
// "assert" is a word character.
const util::Lazy<util::Regex> ASSERT_RE([] {
  return util::Regex(R"((?i)\b(?:assert|require|ensure|precondition|postcondition|invariant)\s*\(\s*(\w+))");
});
const util::Lazy<util::Regex> JS_NAMED_IMPORT_RE(
    [] { return util::Regex(R"(import\s+\{([^}]+)\}\s+from\s+['"]([^'"]+)['"])"); });
const util::Lazy<util::Regex> PY_FROM_IMPORT_RE([] { return util::Regex(R"(from\s+(\S+)\s+import\s+(.+))"); });
const util::Lazy<util::Regex> JS_IMPORT_RE(
    [] { return util::Regex(R"(import\s+(?:\{([^}]+)\}|([A-Z]\w+))\s+from\s+['"]([^'"]+)['"])"); });
const util::Lazy<util::Regex> TF_VAR_RE([] { return util::Regex(R"(var\.(\w+))"); });
// Needs three parts and yields the first two: "aws_instance.web[0].id" gives aws_instance and web,
// and "aws_instance.web" alone gives nothing. The leading [^.\w] or line start makes the match
// begin at the first part of a chain, not in its middle.
const util::Lazy<util::Regex> ATTRIBUTE_CHAIN_RE(
    [] { return util::Regex(R"((?:^|[^.\w])([a-zA-Z]\w*)\.(\w+)(?:\[\*?\w*\])?\.[\w\[\]*]+)"); });

// Terraform heads that are references of the language, not resources.
constexpr std::string_view kTerraformReservedHeads[] = {"var",  "data",  "path",   "each",     "self",
                                                        "local", "count", "module", "terraform"};

bool is_split_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Built once, on the first call, by cutting the text at white space. The set holds views into
// kCommonWordsText, which has static storage, so they stay valid for the life of the program.
const std::unordered_set<std::string_view>& CommonWords::words() const {
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> set;
    size_t i = 0;
    while (i < kCommonWordsText.size()) {
      while (i < kCommonWordsText.size() && is_split_space(kCommonWordsText[i])) ++i;
      size_t start = i;
      while (i < kCommonWordsText.size() && !is_split_space(kCommonWordsText[i])) ++i;
      if (i > start) set.insert(kCommonWordsText.substr(start, i - start));
    }
    return set;
  }();
  return words;
}

const util::Lazy<std::unordered_set<std::string_view>> BUILTIN_CALLS(
    [] { return std::unordered_set<std::string_view>(std::begin(kBuiltinCalls), std::end(kBuiltinCalls)); });

std::vector<Need> definition_needs(std::unordered_set<std::string> names) {
  const double weight = env::RelatednessBonusSettings::get().fallback_definition_weight;
  std::vector<Need> needs;
  needs.reserve(names.size());
  for (auto it = names.begin(); it != names.end();) {
    // Elements of a set are const, so a string can be moved out only through its extracted node.
    // The iterator steps on before extract runs, because extraction invalidates iterators to the
    // node taken but leaves the others valid.
    auto node = names.extract(it++);
    needs.push_back(Need{"definition", std::move(node.value()), nullptr, weight});
  }
  return needs;
}

namespace {

const env::RelatednessBonusSettings& settings() { return env::RelatednessBonusSettings::get(); }

// The first need entered for a kind and name stays, and later ones are dropped with their weight
// and path. A name the call pass has entered thus keeps call_weight when the import pass meets it
// again.
void insert(NeedsMap& needs, std::string_view kind, std::string name, SharedText path, double weight) {
  auto key = std::make_pair(std::string(kind), name);
  if (needs.contains(key)) return;
  needs.emplace(std::move(key), Need{std::string(kind), std::move(name), std::move(path), weight});
}

bool is_stop_word(std::string_view name) { return COMMON_WORDS.contains(name); }
// An exact look-up in a table of lower-case names, so callers lower the name first: "getattr" is
// found, "GetAttr" is not.
bool is_builtin(std::string_view name) { return BUILTIN_CALLS->contains(name); }
// Counts bytes, not characters: a three-letter name in Cyrillic, at two bytes a letter, counts as
// six.
bool long_enough(std::string_view name) { return name.size() >= settings().min_name_len; }

// Commented-out code says nothing about calls and types.
bool is_comment_line(std::string_view line) {
  // Only the start of the line decides, so code with a comment after it is still read. The space
  // in "* " keeps a line such as "*out = fill(x)" from being taken for the inside of a block
  // comment.
  std::string_view t = util::trim_white_start(line);
  for (std::string_view prefix : {"#", "//", "* ", "/*", "--", "\"\"\"", "'''", "<!--"}) {
    if (t.starts_with(prefix)) return true;
  }
  return false;
}

template <class OnMatch>
void each_match(const util::Lazy<util::Regex>& pattern, std::string_view line, OnMatch&& on_match) {
  pattern->for_each_match(line, [&](const util::RegexMatch& m) { on_match(m); });
}

std::string_view group(const util::RegexMatch& m, std::string_view line, size_t i) {
  return m.group(line, i).value_or(std::string_view());
}

bool is_local_module(std::string_view module) { return module.starts_with("."); }

// The core's fragments in list order.
using CoreFragments = std::span<const types::Fragment* const>;

// Fragments per task of the search for the core's.
constexpr size_t kFragmentsPerCoreBlock = 4096;

// The core's fragments, found over the pool: the list is a large tree's
// fragments, the core a few of them, and several passes read only those.
std::vector<const types::Fragment*> core_fragments_of(const std::vector<types::Fragment>& fragments,
                                                      const types::FragmentIdSet& core) {
  if (core.empty()) return {};
  // The number of blocks is rounded up, so 5000 fragments make (5000 + 4095) / 4096 = 2 blocks,
  // the second with 904. Each block appends to its own list, so the tasks need no lock, and
  // joining the lists by block number restores the list order.
  std::vector<std::vector<const types::Fragment*>> found((fragments.size() + kFragmentsPerCoreBlock - 1) /
                                                         kFragmentsPerCoreBlock);
  const resource::BudgetHandle budget = resource::current_budget();
  // While it waits for the loop, a thread might otherwise pick up unrelated outer tasks and run
  // them in the middle of this call; isolation limits it to the work of this loop.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, found.size(), [&](size_t block) {
      resource::BudgetScope installed(budget);
      // When the check returns false, the block is left with an empty list, so the result may then
      // lack core fragments; nothing is reported from here.
      if (!resource::check_every(0, 1)) return;
      const size_t end = std::min(fragments.size(), (block + 1) * kFragmentsPerCoreBlock);
      for (size_t i = block * kFragmentsPerCoreBlock; i < end; ++i)
        if (core.contains(fragments[i].id)) found[block].push_back(&fragments[i]);
    });
  });
  std::vector<const types::Fragment*> all;
  for (const auto& block : found) all.insert(all.end(), block.begin(), block.end());
  return all;
}

// Names what the change itself touches: a core fragment's symbol or, for a fragment without one in
// a .kt, .java or .swift file, the file's stem, once per path. The names also go to
// `impact_names`, against which add_test_needs matches its tests. The length test applies to stems
// alone; a symbol enters however short.
void add_impact_needs(CoreFragments core_fragments, NeedsMap& needs, std::unordered_set<std::string>& impact_names) {
  std::unordered_set<std::string_view> stem_paths;
  for (const types::Fragment* core_fragment : core_fragments) {
    const types::Fragment& f = *core_fragment;
    std::string name;
    if (f.symbol) {
      name = util::unicode_lower(*f.symbol);
    } else {
      const std::string extension = edges::base::extension_of(f.id.path_view());
      if (extension != ".kt" && extension != ".java" && extension != ".swift") continue;
      const std::string stem = edges::base::file_stem_of(f.id.path_view());
      if (!long_enough(stem) || !stem_paths.insert(f.id.path_view()).second) continue;
      name = util::unicode_lower(stem);
    }
    // Copied before the next statement moves the name away.
    impact_names.insert(name);
    insert(needs, "impact", std::move(name), f.id.path, settings().impact_weight);
  }
}

// Collects the lower-cased names that changed lines import from modules not starting with ".", as
// in "import { parseRow } from 'rows'", which gives "parserow". The call and type pass skips these
// names.
std::unordered_set<std::string> external_import_names(const DiffLines& lines) {
  std::unordered_set<std::string> external;
  for (std::string_view line : lines) {
    each_match(JS_NAMED_IMPORT_RE, line, [&](const util::RegexMatch& m) {
      if (!is_local_module(group(m, line, 2))) external.merge(split_import_names(group(m, line, 1)));
    });
    each_match(PY_FROM_IMPORT_RE, line, [&](const util::RegexMatch& m) {
      if (!is_local_module(group(m, line, 1))) external.merge(split_import_names(group(m, line, 2)));
    });
  }
  return external;
}

// A called name must pass four tests: long enough, not a common word, not a builtin, not imported
// from outside. Capitalised type names go through add_signature_need, which applies the last test
// alone. One line can feed both: "x: Row = loadRow(id)" gives the signature "row" and, if long
// enough, the definition "loadrow".
void add_call_and_type_needs(const DiffLines& lines,
                             const std::unordered_set<std::string>& external, NeedsMap& needs) {
  for (std::string_view line : lines) {
    if (is_comment_line(line)) continue;
    each_match(CALL_RE, line, [&](const util::RegexMatch& m) {
      std::string_view called = group(m, line, 1);
      if (!long_enough(called)) return;
      std::string name = util::unicode_lower(called);
      if (is_stop_word(name) || is_builtin(name) || external.contains(name)) return;
      insert(needs, "definition", std::move(name), nullptr, settings().call_weight);
    });
    each_match(TYPE_ANNOTATION_RE, line,
               [&](const util::RegexMatch& m) { add_signature_need(group(m, line, 1), external, needs); });
    each_match(GENERIC_ARG_RE, line,
               [&](const util::RegexMatch& m) { add_signature_need(group(m, line, 1), external, needs); });
  }
}

bool is_local_js_module(std::string_view module) {
  return module.starts_with(".") || module.starts_with("@/") || module.starts_with("~/");
}

// Enters names imported from local modules as definitions. With "import { Row as R, loadRow } from
// './rows'" the list gives "row" and "loadrow", of which add_local_import_needs drops "row" as a
// common word.
void add_local_imports(const DiffLines& lines, NeedsMap& needs) {
  for (std::string_view line : lines) {
    each_match(JS_IMPORT_RE, line, [&](const util::RegexMatch& m) {
      if (!is_local_js_module(group(m, line, 3))) return;
      // The pattern has two alternatives: no group 1 means it matched a default import, whose one
      // name is in group 2.
      if (std::optional<std::string_view> list = m.group(line, 1)) {
        add_local_import_needs(split_import_names(*list), needs);
      } else {
        add_local_import_needs({util::unicode_lower(group(m, line, 2))}, needs);
      }
    });
    each_match(PY_FROM_IMPORT_RE, line, [&](const util::RegexMatch& m) {
      if (is_local_module(group(m, line, 1))) add_local_import_needs(split_import_names(group(m, line, 2)), needs);
    });
  }
}

// Takes the first word inside an assertion on a changed line: "require(ledgerTotal > 0)" gives
// "ledgertotal" if that is long enough, while "require(index < n)" gives nothing, as "index" is a
// common word. Comment lines are read here too.
void add_invariant_needs(const DiffLines& lines, NeedsMap& needs) {
  for (std::string_view line : lines) {
    each_match(ASSERT_RE, line, [&](const util::RegexMatch& m) {
      std::string name = util::unicode_lower(group(m, line, 1));
      if (long_enough(name) && !is_stop_word(name))
        insert(needs, "invariant", std::move(name), nullptr, settings().invariant_weight);
    });
  }
}

bool is_test_below(std::string_view path, std::string_view root) {
  return graph::is_test_path(root.empty() ? std::string(path) : graph::relative_display_path(path, root));
}

// The test-path answer of the last path asked: a file's fragments are
// adjacent in the list, so the path is judged once per file, not per fragment.
class TestPathMemo {
 public:
  // Keeps views of the root and of the last path, so the bytes of both must outlive the memo's
  // use. It has no lock, which is why each parallel block makes its own.
  explicit TestPathMemo(std::string_view root) : root_(root) {}

  bool is_test(std::string_view path) {
    if (!asked_ || path != path_) {
      path_ = path;
      answer_ = is_test_below(path, root_);
      asked_ = true;
    }
    return answer_;
  }

 private:
  std::string_view root_;
  std::string_view path_;
  bool answer_ = false;
  // path_ starts out empty, so without this flag a first question about an empty path would be
  // taken as already answered and get false.
  bool asked_ = false;
};

// The test name a fragment stands for: its lower-cased symbol without a
// "test_" prefix, when it has that prefix or lives under a test path.
// Only ASCII letters lower to "t", "e" and "s", so the prefix is judged on the
// symbol as written and the symbol is lowered only when it names a test.
std::optional<std::string> test_name(const types::Fragment& f, TestPathMemo& test_paths) {
  if (!f.symbol) return std::nullopt;
  const bool prefixed = util::ascii_lower(std::string_view(*f.symbol).substr(0, 5)) == "test_";
  if (!prefixed && !test_paths.is_test(f.id.path_view())) return std::nullopt;
  std::string name = util::unicode_lower(*f.symbol);
  // The five bytes to cut are the ASCII "test_", whose length lowering leaves alone: "Test_Parse"
  // becomes "test_parse" and then "parse". A symbol accepted by its path alone keeps its whole
  // name.
  if (prefixed) name.erase(0, 5);
  return name;
}

constexpr size_t kFragmentsPerTestBlock = 4096;

// Looks for tests through all fragments, not just the core, and keeps those named after an impact
// name or a definition need already in the map. It must therefore run after the passes that enter
// those; the Terraform pass comes later, so its definitions draw no tests.
void add_test_needs(const std::vector<types::Fragment>& fragments,
                    const std::unordered_set<std::string>& impact_names, std::string_view root, NeedsMap& needs) {
  // The blocks are judged over the pool (only "definition" needs are looked
  // at, and none is added here), then entered in list order.
  const size_t blocks = (fragments.size() + kFragmentsPerTestBlock - 1) / kFragmentsPerTestBlock;
  std::vector<std::vector<std::string>> found(blocks);
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, blocks, [&](size_t block) {
      resource::BudgetScope installed(budget);
      if (!resource::check_every(0, 1)) return;
      TestPathMemo test_paths(root);
      const size_t end = std::min(fragments.size(), (block + 1) * kFragmentsPerTestBlock);
      for (size_t i = block * kFragmentsPerTestBlock; i < end; ++i) {
        std::optional<std::string> name = test_name(fragments[i], test_paths);
        if (name && (impact_names.contains(*name) || needs.contains({"definition", *name})))
          found[block].push_back(std::move(*name));
      }
    });
  });
  for (std::vector<std::string>& names : found)
    for (std::string& name : names) insert(needs, "test", std::move(name), nullptr, settings().test_weight);
}

bool has_extension(const types::Fragment& f, std::initializer_list<std::string_view> extensions) {
  const std::string extension = edges::base::extension_of(f.id.path_view());
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

bool some_core_has_extension(CoreFragments core_fragments, std::initializer_list<std::string_view> extensions) {
  return std::ranges::any_of(core_fragments, [&](const types::Fragment* f) { return has_extension(*f, extensions); });
}

// False without any core fragment.
bool every_core_has_extension(CoreFragments core_fragments, std::initializer_list<std::string_view> extensions) {
  // all_of holds for an empty list, so emptiness has to be ruled out first.
  return !core_fragments.empty() &&
         std::ranges::all_of(core_fragments, [&](const types::Fragment* f) { return has_extension(*f, extensions); });
}

// Reads two forms of reference. "var.subnet_id" gives the definition "subnet_id" under the usual
// length and common-word tests; "aws_instance.web.id" gives "aws_instance.web", which skips those
// tests and takes local_import_weight.
void add_terraform_needs(const DiffLines& lines, NeedsMap& needs) {
  for (std::string_view line : lines) {
    each_match(TF_VAR_RE, line, [&](const util::RegexMatch& m) {
      std::string name = util::unicode_lower(group(m, line, 1));
      if (long_enough(name) && !is_stop_word(name))
        insert(needs, "definition", std::move(name), nullptr, settings().call_weight);
    });
    each_match(ATTRIBUTE_CHAIN_RE, line, [&](const util::RegexMatch& m) {
      std::string head = util::unicode_lower(group(m, line, 1));
      if (std::find(std::begin(kTerraformReservedHeads), std::end(kTerraformReservedHeads), head) !=
          std::end(kTerraformReservedHeads))
        return;
      insert(needs, "definition", head + "." + util::unicode_lower(group(m, line, 2)), nullptr,
             settings().local_import_weight);
    });
  }
}

// Names alone, whatever their kind, so a caller can ask whether a name is already needed in some
// way.
std::unordered_set<std::string> need_names(const NeedsMap& needs) {
  std::unordered_set<std::string> names;
  for (const auto& [key, need] : needs) names.insert(need.name);
  return names;
}

void add_config_background(CoreFragments core_fragments, NeedsMap& needs) {
  // Taken before the loop, so a name already needed under any kind gets no background need. Names
  // added by the loop are not in it; insert drops their repeats instead.
  const std::unordered_set<std::string> names = need_names(needs);
  for (const types::Fragment* f : core_fragments) {
    for (std::string_view identifier : f->identifiers) {
      std::string name = util::unicode_lower(identifier);
      if (name.size() >= settings().min_config_ident_len && !names.contains(name))
        insert(needs, "background", std::move(name), nullptr, settings().config_background_weight);
    }
  }
}

// Lines beginning with "+" or "-" but not "+++" or "---".
bool is_changed_line(std::string_view line, char) {
  return (line.starts_with('+') && !line.starts_with("+++")) || (line.starts_with('-') && !line.starts_with("---"));
}

}  // namespace

DiffLines changed_lines(std::string_view diff_text) { return DiffLines(diff_text, is_changed_line); }

std::unordered_set<std::string> split_import_names(std::string_view list) {
  std::unordered_set<std::string> names;
  size_t at = 0;
  // The bound includes the end, so a list ending in a comma makes one last, empty piece, which is
  // dropped below. For "A as B, c" (9 bytes) the first comma is at 6 and gives "a"; the search
  // from 7 finds none, so the piece runs to 9 and gives "c", and `at` becomes 10, which ends the
  // loop.
  while (at <= list.size()) {
    size_t comma = std::min(list.find(',', at), list.size());
    std::string_view piece = util::trim_white(list.substr(at, comma - at));
    // Keeps the exported name and drops the alias, since the definition to look for bears the
    // former.
    if (size_t as = piece.find(" as "); as != std::string_view::npos) piece = util::trim_white(piece.substr(0, as));
    if (!piece.empty()) names.insert(util::unicode_lower(piece));
    at = comma + 1;
  }
  return names;
}

void add_local_import_needs(const std::unordered_set<std::string>& names, NeedsMap& needs) {
  for (const std::string& name : names) {
    if (long_enough(name) && !is_stop_word(name))
      insert(needs, "definition", name, nullptr, settings().local_import_weight);
  }
}

// Expects `external_names` in lower case, as split_import_names leaves them. Neither length nor
// common words are tested, so the "T" of "List<T>" enters as "t".
void add_signature_need(std::string_view type_name, const std::unordered_set<std::string>& external_names,
                        NeedsMap& needs) {
  std::string name = util::unicode_lower(type_name);
  if (!external_names.contains(name)) insert(needs, "signature", std::move(name), nullptr, settings().signature_weight);
}

// Gathers the words of the changed lines, comments included, that are neither common nor builtin.
// `seen` holds views across lines, so the text behind `lines` must last for the whole walk.
std::unordered_set<std::string> background_candidates(const DiffLines& lines) {
  // Each distinct word is lowered once: a large patch repeats its words.
  std::unordered_set<std::string_view> seen;
  std::unordered_set<std::string> candidates;
  for (std::string_view line : lines) {
    identifiers::for_each_identifier(line, settings().min_name_len, [&](std::string_view identifier) {
      if (!seen.insert(identifier).second) return;
      std::string name = util::unicode_lower(identifier);
      if (!is_stop_word(name) && !is_builtin(name)) candidates.insert(std::move(name));
    });
  }
  return candidates;
}

// The impact pass comes first, as it fills the names the test pass matches; external imports are
// collected before the calls they filter. The Terraform and configuration passes depend on the
// extensions of the core: one Terraform fragment is enough for the first, but the second needs
// every core fragment to come from a configuration file.
std::vector<Need> extract_needs(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                                std::string_view diff_text, std::string_view root) {
  const DiffLines lines = changed_lines(diff_text);
  const std::vector<const types::Fragment*> core_fragments = core_fragments_of(fragments, core);
  NeedsMap needs;
  std::unordered_set<std::string> impact_names;
  add_impact_needs(core_fragments, needs, impact_names);
  const std::unordered_set<std::string> external = external_import_names(lines);
  add_call_and_type_needs(lines, external, needs);
  add_local_imports(lines, needs);
  add_invariant_needs(lines, needs);
  add_test_needs(fragments, impact_names, root, needs);
  if (some_core_has_extension(core_fragments, {".tf", ".tfvars", ".hcl"})) add_terraform_needs(lines, needs);
  if (every_core_has_extension(core_fragments, {".yml", ".yaml", ".json", ".toml", ".ini"}))
    add_config_background(core_fragments, needs);

  std::unordered_set<std::string> candidates = background_candidates(lines);
  std::vector<Need> out;
  // No pass found anything, for instance with plain prose in the diff: the words left by
  // background_candidates then stand in as definitions with the fallback weight.
  if (needs.empty()) {
    out = definition_needs(std::move(candidates));
  } else {
    const std::unordered_set<std::string> names = need_names(needs);
    for (const std::string& candidate : candidates) {
      // insert compares the kind as well as the name, so names of other kinds must be ruled out
      // here, or a called name would come in again as background.
      if (!names.contains(candidate))
        insert(needs, "background", candidate, nullptr, settings().diff_background_weight);
    }
    out.reserve(needs.size());
    for (auto& [key, need] : needs) out.push_back(std::move(need));
  }
  // Both branches fill the list in the order of their container; sorting makes the result
  // independent of it, as no two needs share both kind and name.
  sort_needs(out);
  return out;
}

void sort_needs(std::vector<Need>& needs) {
  // Heavier needs come first, as the arguments are swapped; ties go by kind, then by name, both in
  // byte order. Plain < on the weights would not be the strict weak ordering a sort requires if a
  // NaN were among them.
  std::stable_sort(needs.begin(), needs.end(), [](const Need& a, const Need& b) {
    if (util::total_order_key(a.weight) != util::total_order_key(b.weight))
      return util::total_order_less(b.weight, a.weight);
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.name < b.name;
  });
}

}  // namespace tavolin::utility::needs
