// compute_scored_state and PyScoredState driven from an embedded interpreter:
// Python threads, thread-bound handles and cancellation through CancelToken,
// with the states read natively.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cpp/git_fixture.hpp"
#include "platform/canonical_path.hpp"
#include "pyapi/cancel_token.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/scored_state.hpp"

namespace tavolin::pyapi {
namespace {

// What selection reads of a state, as one text: fragments, scores, needs, core.
std::string digest_of(const pipeline::ScoredState& state) {
  // Each fragment reads like "path:1-2=0.250000;", without the "=" part when it has no score.
  // std::to_string keeps six decimals, so smaller score differences do not show, and of the core
  // only the size is compared.
  std::string out;
  for (const types::Fragment& f : state.fragments) {
    out += std::string(f.id.path_view()) + ":" + std::to_string(f.id.start) + "-" + std::to_string(f.id.end);
    auto score = state.score.scores.find(f.id);
    if (score != state.score.scores.end()) out += "=" + std::to_string(score->second);
    out += ";";
  }
  for (const utility::needs::Need& need : state.needs) out += need.kind + "/" + need.name + ";";
  out += std::to_string(state.core_ids.size());
  return out;
}

PyObject* digest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"digest()", {"state"}, 1};
  Arguments arguments(signature);
  std::shared_ptr<const pipeline::ScoredState> state;
  // A failed bind short-circuits, so extraction never sees unbound arguments. Either failure
  // returns null with its exception pending; the refusal of a handle used on another thread
  // reaches Python this way.
  if (!arguments.bind(args, nargs, kwnames) || !extract_scored_state(arguments, 0, state)) return nullptr;
  const std::string text = digest_of(*state);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* reasons(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"reasons()", {"state"}, 1};
  Arguments arguments(signature);
  std::shared_ptr<const pipeline::ScoredState> state;
  if (!arguments.bind(args, nargs, kwnames) || !extract_scored_state(arguments, 0, state)) return nullptr;
  std::string text;
  // Each name is followed by a space, so a script can split the text into whole names; a run that
  // hit no limit gives an empty text.
  for (resource::LimitReason reason : state->budget->reasons()) text += resource::to_name(reason) + " ";
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Wraps Body in framed at compile time, so each function gets its own C entry point. The flags
// must match the real parameters (self, argument array, count, keyword names), because the cast
// hides them from the compiler and CPython picks the call form by the flags alone.
template <Entry Body>
PyMethodDef method(const char* name) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(framed<Body>)), METH_FASTCALL | METH_KEYWORDS,
          nullptr};
}

PyMethodDef kCompute = method<compute_scored_state>("compute_scored_state");
PyMethodDef kDigest = method<digest>("digest");
PyMethodDef kReasons = method<reasons>("reasons");

// Consumes the caller's reference: the dict takes its own and this one is released. It is meant
// for newly created objects, which is why the two type objects are stored directly instead.
void bind(PyObject* globals, const char* name, PyObject* value) {
  PyDict_SetItemString(globals, name, value);
  Py_DECREF(value);
}

// Runs `code` with the functions above, CancelToken, PyScoredState and
// `roots` in scope; returns str(result).
std::string run(const std::string& code, const std::vector<std::string>& roots) {
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals, "CancelToken", reinterpret_cast<PyObject*>(cancel_token_type()));
  PyDict_SetItemString(globals, "PyScoredState", reinterpret_cast<PyObject*>(scored_state_type()));
  bind(globals, "compute_scored_state", PyCFunction_New(&kCompute, nullptr));
  bind(globals, "digest", PyCFunction_New(&kDigest, nullptr));
  bind(globals, "reasons", PyCFunction_New(&kReasons, nullptr));
  PyObject* list = PyList_New(0);
  for (const std::string& root : roots) {
    PyObject* text = PyUnicode_FromString(root.c_str());
    // PyList_Append takes its own reference, so the one from PyUnicode_FromString has to be
    // released here.
    PyList_Append(list, text);
    Py_DECREF(text);
  }
  bind(globals, "roots", list);
  // Passing the same dict twice lets functions and threads started by the script find names such
  // as roots and state.
  PyObject* done = PyRun_String(code.c_str(), Py_file_input, globals, globals);
  std::string out;
  if (done == nullptr) {
    PyErr_Print();
    out = "<raised>";
  } else if (PyObject* result = PyDict_GetItemString(globals, "result")) {
    PyObject* text = PyObject_Str(result);
    // The text is copied into out before the str object that owns the buffer is released.
    out = PyUnicode_AsUTF8(text);
    Py_DECREF(text);
  }
  Py_XDECREF(done);
  Py_DECREF(globals);
  return out;
}

// git must stay declared before root, whose initializer reads its path; members are initialized in
// declaration order.
struct Repo {
  testing::GitRepo git;
  std::string root = platform::canonicalize_without_verbatim_prefix(git.path()).value();

  // Two commits make HEAD~1..HEAD valid, and only calc.py differs between them. With variant 3 the
  // first function's line becomes "return a + b + 3"; variant 0 is still a change, since "+ 0" is
  // added.
  explicit Repo(int variant) {
    git.write("calc.py", "def add(a, b):\n    return a + b\n\n\ndef twice(x):\n    return add(x, x)\n");
    git.write("test_calc.py", "from calc import twice\n\n\ndef test_twice():\n    assert twice(2) == 4\n");
    git.commit("first");
    git.write("calc.py", "def add(a, b):\n    return a + b + " + std::to_string(variant) +
                             "\n\n\ndef twice(x):\n    return add(x, x)\n");
    git.commit("second");
  }
};

std::vector<std::string> roots_of(const std::vector<std::unique_ptr<Repo>>& repos) {
  std::vector<std::string> roots;
  for (const auto& repo : repos) roots.push_back(repo->root);
  return roots;
}

// The serial digests are the reference. A thread that raises leaves None in its slot and fails the
// equality; the 'calc.py' check rules out matching but empty digests, and five distinct digests
// show that no call got another repository's state.
TEST(ComputeScoredState, FivePythonThreadsEqualSerialCalls) {
  std::vector<std::unique_ptr<Repo>> repos;
  for (int i = 0; i < 5; ++i) repos.push_back(std::make_unique<Repo>(i));
  EXPECT_EQ(run("import threading\n"
                "serial = [digest(compute_scored_state(r, 'HEAD~1..HEAD')) for r in roots]\n"
                "threaded = [None] * len(roots)\n"
                "def work(i):\n"
                "    threaded[i] = digest(compute_scored_state(roots[i], 'HEAD~1..HEAD', timeout=60))\n"
                "threads = [threading.Thread(target=work, args=(i,)) for i in range(len(roots))]\n"
                "for t in threads: t.start()\n"
                "for t in threads: t.join()\n"
                "result = (threaded == serial, all('calc.py' in d for d in serial), len(set(serial)))\n",
                roots_of(repos)),
            "(True, True, 5)");
}

// The handle is tried in three ways: used on another thread, dropped on another thread, and
// constructed from Python. BaseException is caught so that an error outside the Exception
// hierarchy is recorded too.
TEST(ComputeScoredState, HandlesBelongToTheirThread) {
  std::vector<std::unique_ptr<Repo>> repos;
  repos.push_back(std::make_unique<Repo>(0));
  // After "del state" the list holds the last reference, so holder.pop frees the handle on the
  // second thread. A deallocator cannot raise to a caller, so the error arrives through
  // sys.unraisablehook, which is put back afterwards.
  EXPECT_EQ(run("import sys, threading\n"
                "state = compute_scored_state(roots[0], 'HEAD~1..HEAD')\n"
                "seen = []\n"
                "def use():\n"
                "    try:\n"
                "        digest(state)\n"
                "    except BaseException as e:\n"
                "        seen.append(str(e))\n"
                "t = threading.Thread(target=use); t.start(); t.join()\n"
                "dropped = []\n"
                "sys.unraisablehook = lambda u: dropped.append((type(u.exc_value).__name__, str(u.exc_value)))\n"
                "holder = [state]\n"
                "del state\n"
                "t = threading.Thread(target=holder.pop); t.start(); t.join()\n"
                "sys.unraisablehook = sys.__unraisablehook__\n"
                "try:\n"
                "    PyScoredState()\n"
                "    made = True\n"
                "except TypeError:\n"
                "    made = False\n"
                "result = (seen, dropped, made)\n",
                roots_of(repos)),
            "(['_tavolin::pybridge::PyScoredState is unsendable, but sent to another thread'], "
            "[('RuntimeError', '_tavolin::pybridge::PyScoredState is unsendable, but is being dropped on another "
            "thread')], False)");
}

TEST(ComputeScoredState, ArgumentsAndErrors) {
  std::vector<std::unique_ptr<Repo>> repos;
  repos.push_back(std::make_unique<Repo>(0));
  // The expected text is the repr of a Python list, hence double quotes around the message that
  // itself contains single ones. The alpha of 1e20 must be printed as all 21 digits without an
  // exponent, and an alpha within range is accepted along with bm25.
  EXPECT_EQ(run("def error(**kw):\n"
                "    try:\n"
                "        compute_scored_state(**kw)\n"
                "        return 'ok'\n"
                "    except Exception as e:\n"
                "        return type(e).__name__ + ': ' + str(e)\n"
                "result = [\n"
                "    error(root_dir=roots[0], diff_range='HEAD~1..HEAD', scoring_mode='nope'),\n"
                "    error(root_dir=roots[0], diff_range='HEAD~1..HEAD', alpha=1e20),\n"
                "    error(root_dir=roots[0], diff_range='HEAD~1..HEAD', alpha=0.3, scoring_mode='bm25'),\n"
                "]\n",
                roots_of(repos)),
            "[\"ValueError: unknown scoring_mode 'nope': expected one of ppr|ego|bm25|rrf|pit\", "
            "'RuntimeError: alpha must be in (0, 1), got 100000000000000000000', 'ok']");
}

TEST(ComputeScoredState, CancelTokenStopsTheRequestAndItsGitChild) {
  std::vector<std::unique_ptr<Repo>> repos;
  repos.push_back(std::make_unique<Repo>(0));
  testing::TempDir scratch;
  const std::string pid_file = scratch / "pid";
  // For ls-tree the script records its process id and then turns into sleep; exec keeps the id, so
  // the recorded number is that of the sleeping process. Other commands go to the real git by full
  // path, since a bare "git" could find this script again.
  testing::FakeGit git("case \"$*\" in *ls-tree*) echo $$ > " + testing::shell_quote(pid_file) +
                       "; exec sleep 600;; esac\nexec /usr/bin/git \"$@\"");
  testing::PathOverride path(git.path(), true);
  // Cancelling waits until the pid file has content, because the shell creates the file before
  // echo writes to it. From then on the request is known to be waiting on its child.
  // compute_scored_state and reasons both run in the lambda, on one thread, as the handle
  // requires. The process id varies, so only the first six characters, "(True,", are compared.
  EXPECT_EQ(run("import os, threading, time\n"
                "token = CancelToken()\n"
                "out = []\n"
                "def work():\n"
                "    out.append(token.scope(lambda: reasons(compute_scored_state(roots[0], 'HEAD~1..HEAD'))))\n"
                "t = threading.Thread(target=work); t.start()\n"
                "pid_file = " + std::string("'") + pid_file + "'\n"
                "while not (os.path.exists(pid_file) and os.path.getsize(pid_file) > 0):\n"
                "    time.sleep(0.01)\n"
                "pid = int(open(pid_file).read())\n"
                "token.cancel()\n"
                "t.join()\n"
                "result = ('cancelled' in out[0].split(), pid)\n",
                roots_of(repos))
                .substr(0, 6),
            "(True,");
  const std::string pid_text = testing::trimmed(testing::shell("cat " + testing::shell_quote(pid_file)));
  // The worker has been joined by now, so the child must be gone as well; left alone, it would
  // sleep for 600 seconds.
  EXPECT_TRUE(testing::process_gone(std::stoi(pid_text)));
}

}  // namespace
}  // namespace tavolin::pyapi
