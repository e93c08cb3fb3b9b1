// The frame's argument binding and conversion messages, with signatures of
// the module's functions, checked against an embedded interpreter.
#include <gtest/gtest.h>

#include <string>

#include "pyapi/errors.hpp"
#include "pyapi/frame.hpp"

namespace tavolin::pyapi {
namespace {

// Every test here creates Python objects, so the interpreter starts before the first one and ends
// after the last.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override { Py_Initialize(); }
  void TearDown() override { Py_Finalize(); }
};

// The closing number says how many leading parameters are required: 2 of these 10 gives "takes
// from 2 to 10" in the count message.
const Signature kDiffContext{"build_diff_context()",
                             {"root_dir", "diff_range", "budget_tokens", "alpha", "tau", "no_content", "full",
                              "scoring_mode", "timeout", "paths"},
                             2};
const Signature kWithheld{"withheld_paths()", {"root_dir", "rel_paths"}, 2};
const Signature kThree{"three()", {"a", "b", "c"}, 3};
const Signature kCount{"count_tokens()", {"text"}, 1};

// Owns the argument vector of one call: positional objects, then keyword values.
struct Call {
  std::vector<PyObject*> args;
  PyObject* kwnames = nullptr;
  size_t npos = 0;

  // Takes over one reference to each object, so singletons such as None are passed through
  // Py_NewRef. Keyword values follow the positional ones: "/r" and "HEAD" plus one keyword give
  // three args, npos 2 and a one-name tuple.
  Call(std::vector<PyObject*> positional, std::vector<std::pair<const char*, PyObject*>> keywords = {}) {
    npos = positional.size();
    args = std::move(positional);
    // Without keywords the names stay null, as in a vectorcall, rather than an empty tuple.
    if (!keywords.empty()) {
      kwnames = PyTuple_New(static_cast<Py_ssize_t>(keywords.size()));
      for (size_t i = 0; i < keywords.size(); ++i) {
        // PyTuple_SET_ITEM steals the new string's reference, so releasing the tuple releases the
        // names too.
        PyTuple_SET_ITEM(kwnames, i, PyUnicode_FromString(keywords[i].first));
        args.push_back(keywords[i].second);
      }
    }
  }
  ~Call() {
    for (PyObject* a : args) Py_XDECREF(a);
    Py_XDECREF(kwnames);
  }
};

// The pending exception's type name, message and notes, cleared.
std::string take_error() {
  PyObject *type, *value, *tb;
  // Fetching hands over the three references and empties the error indicator. Normalizing then
  // makes value a real exception instance, which the str and __notes__ lookups below rely on.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  std::string out = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  PyObject* text = PyObject_Str(value);
  out += ": ";
  out += PyUnicode_AsUTF8(text);
  Py_DECREF(text);
  // An exception without notes has no such attribute; the failed lookup sets an AttributeError,
  // which PyErr_Clear removes below.
  if (PyObject* notes = PyObject_GetAttrString(value, "__notes__")) {
    for (Py_ssize_t i = 0; i < PyList_Size(notes); ++i) out += std::string(" | ") + PyUnicode_AsUTF8(PyList_GetItem(notes, i));
    Py_DECREF(notes);
  }
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return out;
}

// Passes npos rather than the vector's size, because the keyword values behind it are counted by
// kwnames.
std::string bind_error(const Signature& sig, Call& call) {
  Arguments arguments(sig);
  if (arguments.bind(call.args.data(), static_cast<Py_ssize_t>(call.npos), call.kwnames)) return "bound";
  return take_error();
}

PyObject* str(const char* s) { return PyUnicode_FromString(s); }

TEST(Bind, ArgumentCountMessages) {
  Call one({str("/r")});
  EXPECT_EQ(bind_error(kDiffContext, one),
            "TypeError: build_diff_context() missing 1 required positional argument: 'diff_range'");
  Call none({});
  EXPECT_EQ(bind_error(kWithheld, none),
            "TypeError: withheld_paths() missing 2 required positional arguments: 'root_dir' and 'rel_paths'");
  Call none3({});
  // Two names are joined by "and" alone, three also take a comma before it.
  EXPECT_EQ(bind_error(kThree, none3), "TypeError: three() missing 3 required positional arguments: 'a', 'b', and 'c'");
  std::vector<PyObject*> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(PyLong_FromLong(i));
  // Copying the vector copies only the pointers, so many alone releases these objects.
  Call many(eleven);
  EXPECT_EQ(bind_error(kDiffContext, many),
            "TypeError: build_diff_context() takes from 2 to 10 positional arguments but 11 were given");
  Call two({str("a"), str("b")});
  EXPECT_EQ(bind_error(kCount, two), "TypeError: count_tokens() takes 1 positional arguments but 2 were given");
}

TEST(Bind, KeywordMessages) {
  Call unknown({str("a")}, {{"txt", str("b")}});
  EXPECT_EQ(bind_error(kCount, unknown), "TypeError: count_tokens() got an unexpected keyword argument 'txt'");
  Call twice({str("a")}, {{"text", str("b")}});
  EXPECT_EQ(bind_error(kCount, twice), "TypeError: count_tokens() got multiple values for argument 'text'");
  // Required parameters may come by name and in another order, with no positional argument at all.
  Call by_keyword({}, {{"diff_range", str("HEAD")}, {"root_dir", str("/r")}});
  EXPECT_EQ(bind_error(kDiffContext, by_keyword), "bound");
}

// Binds a diff-context call with one extra keyword and converts it.
template <class Convert>
std::string convert_error(const char* keyword, PyObject* value, Convert convert) {
  // The two required arguments are already given by position, so the keyword must name one of the
  // optional parameters.
  Call call({str("/r"), str("HEAD")}, {{keyword, value}});
  Arguments arguments(kDiffContext);
  EXPECT_TRUE(arguments.bind(call.args.data(), 2, call.kwnames));
  for (size_t i = 0; i < kDiffContext.params.size(); ++i) {
    // Conversion goes by the parameter's index in the signature, not its place in args: 'full' is
    // index 6, though its value is args[2].
    if (std::string(kDiffContext.params[i]) == keyword) return convert(arguments, i) ? "ok" : take_error();
  }
  return "no such parameter";
}

TEST(Convert, KindsAndNotes) {
  auto as_bool = [](Arguments& a, size_t i) { bool b = false; return a.boolean(i, b); };
  auto as_u32 = [](Arguments& a, size_t i) { std::optional<uint32_t> v; return a.optional_u32(i, v); };
  auto as_list = [](Arguments& a, size_t i) { std::vector<std::string> v; return a.text_list(i, v); };
  auto as_text = [](Arguments& a, size_t i) { std::string_view v; return a.text(i, v); };
  auto as_f64 = [](Arguments& a, size_t i) { double v; return a.f64(i, v); };

  // The number 1 is refused for a bool; truthiness is not enough.
  EXPECT_EQ(convert_error("full", PyLong_FromLong(1), as_bool),
            "TypeError: 'int' object is not an instance of 'bool' | while processing 'full'");
  EXPECT_EQ(convert_error("full", Py_NewRef(Py_True), as_bool), "ok");
  // This is 2^32, one more than a uint32_t can hold.
  EXPECT_EQ(convert_error("budget_tokens", PyLong_FromLongLong(4294967296LL), as_u32),
            "OverflowError: out of range integral type conversion attempted | while processing 'budget_tokens'");
  EXPECT_EQ(convert_error("budget_tokens", Py_NewRef(Py_None), as_u32), "ok");
  // rfind with position 0 tests for a prefix, so only the exception type is fixed here and the
  // wording stays open.
  EXPECT_EQ(convert_error("budget_tokens", PyLong_FromLong(-1), as_u32).rfind("OverflowError", 0), 0u);
  EXPECT_EQ(convert_error("timeout", PyFloat_FromDouble(1.5), as_u32).rfind("TypeError", 0), 0u);
  // A str is itself a sequence of strings in Python; accepted, it would turn one path into a list
  // of single characters.
  EXPECT_EQ(convert_error("paths", str("a.py"), as_list).rfind("TypeError", 0), 0u);
  EXPECT_EQ(convert_error("paths", Py_NewRef(Py_None), as_list),
            "TypeError: 'None' is not an instance of 'Sequence' | while processing 'paths'");
  EXPECT_EQ(convert_error("paths", Py_BuildValue("(ss)", "a", "b"), as_list), "ok");
  // The message names the type of the offending element, the note the whole parameter.
  EXPECT_EQ(convert_error("paths", Py_BuildValue("[si]", "a", 3), as_list),
            "TypeError: 'int' object is not an instance of 'str' | while processing 'paths'");
  EXPECT_EQ(convert_error("scoring_mode", Py_NewRef(Py_None), as_text),
            "TypeError: 'None' is not an instance of 'str' | while processing 'scoring_mode'");
  // A lone surrogate is a valid Python str but has no UTF-8 form.
  EXPECT_EQ(convert_error("scoring_mode", PyUnicode_FromOrdinal(0xD800), as_text)
                .rfind("UnicodeEncodeError", 0),
            0u);
  EXPECT_EQ(convert_error("alpha", PyLong_FromLong(1), as_f64), "ok");
  EXPECT_EQ(convert_error("alpha", str("x"), as_f64).rfind("TypeError", 0), 0u);
}

TEST(Convert, ScoringModeNamesTheFiveModesExactly) {
  auto as_mode = [](Arguments& a, size_t i) {
    // Starting from Ego means "ok" proves that the conversion wrote Pit, not merely that it
    // returned true.
    scoring::ScoringMode m = scoring::ScoringMode::Ego;
    return a.scoring_mode(i, m) && m == scoring::ScoringMode::Pit;
  };
  EXPECT_EQ(convert_error("scoring_mode", str("pit"), as_mode), "ok");
  // Names are matched with their case, so 'PPR' fails although 'ppr' is listed. This error carries
  // no parameter note, unlike the wrong type below.
  EXPECT_EQ(convert_error("scoring_mode", str("PPR"), as_mode),
            "ValueError: unknown scoring_mode 'PPR': expected one of ppr|ego|bm25|rrf|pit");
  EXPECT_EQ(convert_error("scoring_mode", PyLong_FromLong(1), as_mode),
            "TypeError: 'int' object is not an instance of 'str' | while processing 'scoring_mode'");
}

TEST(ErrorToPyerr, ConvertsByKind) {
  // A typed error keeps its own message and drops the added context, while the plain error at the
  // end shows only its outermost context.
  RunError git(git::GitError::not_a_repo("/r"));
  git.context("while opening");
  error_to_pyerr(git);
  EXPECT_EQ(take_error(), "GitError: not a git repository: /r");

  // The flag picks the Python type: true gives ValueError, false LookupError.
  error_to_pyerr(RunError(pipeline::SymbolQueryError{"bad query", true}));
  EXPECT_EQ(take_error(), "ValueError: bad query");
  error_to_pyerr(RunError(pipeline::SymbolQueryError{"no definition of x", false}));
  EXPECT_EQ(take_error(), "LookupError: no definition of x");

  RunError plain("inner");
  plain.context("outer");
  error_to_pyerr(plain);
  EXPECT_EQ(take_error(), "RuntimeError: outer");
}

TEST(Frame, InternalFailureBecomesPanic) {
  // A C++ exception must not unwind into the interpreter; it has to become a null result with a
  // Python exception pending.
  PyObject* result = run_frame([]() -> PyObject* { throw std::runtime_error("broken invariant"); });
  EXPECT_EQ(result, nullptr);
  ASSERT_TRUE(PyErr_ExceptionMatches(panic_exception_type()));
  // Not deriving from Exception keeps an ordinary "except Exception" from swallowing an internal
  // failure.
  EXPECT_FALSE(PyErr_ExceptionMatches(PyExc_Exception));
  EXPECT_EQ(take_error(), "PanicException: broken invariant");
}

}  // namespace
}  // namespace tavolin::pyapi

// The environment must be registered before RUN_ALL_TESTS, which runs its SetUp and TearDown;
// googletest owns and deletes the object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tavolin::pyapi::Interpreter);
  return RUN_ALL_TESTS();
}
