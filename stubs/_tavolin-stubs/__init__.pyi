# Types of the `_tavolin` extension module for type checkers and editors.
# `_tavolin` is a single-file module, so its types travel as this stub package.
# Names with a leading underscore exist only here: they describe the shapes of
# the returned dictionaries and are not attributes of the module.
# A default written `...` is one the module keeps to itself (its value is in
# the comment beside it); every parameter may be passed by position or keyword.

"""The analysis engine that picks the code context explaining a change.

Given a git repository and a diff range, the engine cuts the files into
fragments, links them in a graph, scores every fragment against the changed
lines and selects context under a token budget. It also answers locate and
impact reports, whole-repository graph views and coding-agent hook events.

Diff ranges (the ``diff_range`` argument)
-----------------------------------------
- ``""``: the working tree against the index, plus untracked files. Staged
  changes are left out: only what ``git diff`` without arguments shows.
- ``"staged"`` (or ``"--cached"``): the index against HEAD (against the
  empty tree in a repository without commits).
- A revision such as ``"HEAD"``, ``"main"`` or a commit id: that commit
  against the working tree, so its later commits, staged and unstaged edits
  and untracked files all count. ``"HEAD"`` is every uncommitted change.
- ``"A..B"`` and ``"A...B"`` (both read alike): the merge base of A and B
  against B, when both name commits; untracked files do not count.
  ``"A.."`` means ``"A..HEAD"``. ``"A..T"`` with T the id of a tree object
  compares A with that tree.
- A window such as ``"24h"``, ``"8d"``, ``"2w"``, ``"90min"`` or ``"1h30m"``
  (units w, d, h, m, s and their words, any case, blanks allowed): the
  newest commit older than that against the working tree, untracked files
  included; the empty tree (everything counts as added) when no commit is
  that old. A branch or tag whose name looks like a window wins. A window
  the engine cannot count (``"1.5h"``, a count of ten digits) raises GitError.
In the request functions a text that starts with "." or "/", holds a blank
or an option-like side (``"-x"``) raises GitError before any git command
runs, and a revision git does not know raises GitError with git's reason.

Tokens are o200k_base tokens. Limits and deadlines never raise: an answer
cut short says so in its coverage (``limit_reasons``, ``capped``,
``limited_files``; ``status`` "partial" or "degraded").

Errors every function shares
----------------------------
- TypeError: an argument of the wrong type (a ``str`` where a sequence of
  ``str`` is wanted, ``None`` for a required value, ``1`` for a ``bool``, a
  ``float`` for an ``int``), a wrong argument count or keyword. OverflowError:
  an integer out of its range (negative, or above 2**32 - 1 for a token
  budget). Both carry the note "while processing '<parameter>'".
- ValueError: an unknown scoring mode, quotient level, edge category or
  hook event; a NUL character in ``root_dir``, ``diff_range``, ``paths`` or
  ``rel_paths`` (every function but ``compute_scored_state``).
- The engine's panic exception (see ``_PanicException``) for an
  unexpected internal failure; it derives from BaseException.
"""

from collections.abc import Callable, Sequence
from typing import Any, Final, Literal, NotRequired, TypedDict, TypeVar, final

_T = TypeVar("_T")

DEFAULT_TAU: Final = 0.05
"""The selection's usual gain threshold (the one used when file admission ran)."""
DEFAULT_ALPHA: Final = 0.6
"""The default ``alpha`` of the request functions."""
DEFAULT_CORE_BUDGET_FRACTION: Final = 0.4
"""The share of the token budget the changed fragments may take first."""
DEFAULT_SCORING: Final = "ego"
"""The default ``scoring_mode``."""
DEFAULT_TIMEOUT: Final = 300
"""The default ``timeout`` of the request functions, in seconds."""
SCORING_MODES: list[str]
"""The scoring modes, ["ppr", "ego", "bm25", "rrf", "pit"] (a copy: changing
it changes nothing in the engine).

"ego" walks the graph a few hops out from the changed code; "ppr" runs a
personalised PageRank from it (the one mode that uses ``alpha``); "bm25"
ranks by words shared with the change, without a graph; "rrf" and "pit"
fuse the "ego" and "bm25" rankings (reciprocal ranks; a percentile blend).
"""

class GitError(Exception):
    """A git command failed or refused the request.

    Raised for a root that is not inside a git repository, a malformed or
    unknown range or path, git's own failures, and a git child that ran past
    its timeout or was cancelled where no partial answer exists. The single
    argument is git's reason.
    """

class ComputeTimeoutError(TimeoutError):
    """Exported for front ends to raise; no function of the module raises it."""

class _PanicException(BaseException):
    """An unexpected internal failure inside the engine (a broken invariant).

    Not an attribute of the module: its type is named
    ``_tavolin.PanicException`` and derives from BaseException directly, so
    ``except Exception`` does not catch it; catch BaseException and test
    ``type(error).__name__ == "PanicException"``. Also raised by
    ``select_with_params`` for a ``PyScoredState`` used on another thread.
    """

# --- the diff-context result of build_diff_context and select_with_params ---

_Change = TypedDict(
    "_Change",
    {
        "path": str,
        "class": Literal["content", "unknown", "mechanical", "generated", "layout"],
        "represented": bool,
        "no_fragments": NotRequired[Literal[True]],
    },
)
"""One changed file and its change class.

"content" a substantive edit, "unknown" too little to tell, "mechanical"
one-line version, tag or digest edits only, "generated" a generated file,
"layout" whitespace, comments, quotes or import order only. ``represented``
tells whether an entry of "fragments" has its path; ``no_fragments`` is
there when no fragment covers the file.
"""
_Rename = TypedDict("_Rename", {"from": str, "to": str})
"""A renamed file: its old and new repository-relative paths."""

class _Fragment(TypedDict):
    """One entry of the context: a run of adjacent fragments of one file.

    ``lines`` is "start-end" (1-based, inclusive) and ``content`` holds
    exactly those lines (absent with ``no_content`` or when empty). ``role``
    is "changed" for changed code; ``kind`` is the fragment kind ("function",
    "class", ..., "chunk" for a joined run, "excerpt"); ``symbol`` the name
    the fragment defines. Changed entries come first, then context files by
    their best score.
    """

    path: str
    lines: str
    role: NotRequired[str]
    kind: str
    symbol: NotRequired[str]
    content: NotRequired[str]

class _Engine(TypedDict):
    """The engine that answered: ``build`` is the source revision it was built
    from (all zeros when that was not known)."""

    name: str
    version: str
    build: str

class _ProvenanceInput(TypedDict):
    """What was analysed: the diff argument the range resolved to (merge base
    .. head for a two-sided range), its sides, and whether the working tree
    was read."""

    diff_range: NotRequired[str]
    base: NotRequired[str]
    head: NotRequired[str]
    working_tree: bool

class _Selection(TypedDict):
    """The selection's settings: the budget in force, the one the caller
    asked for (absent when automatic), the tau used, and "admission" when
    file admission restricted the candidates."""

    budget_tokens: int
    budget_requested: NotRequired[int]
    tau: float | None
    gate: Literal["admission", "none"]

class _ResourceLimits(TypedDict):
    """The request's hard limits (18446744073709551615 means off);
    ``max_wall_secs`` is the ``timeout``."""

    max_wall_secs: int
    max_source_bytes: int
    max_file_bytes: int
    max_changed_file_bytes: int
    max_candidate_files: int
    max_fragments_per_file: int
    max_edge_contributions: int
    max_out_edges_per_node: int
    max_needs: int

class _Provenance(TypedDict):
    """Where the answer came from; with the environment variable
    TAVOLIN_PROVENANCE=full also the whole configuration and the limits."""

    schema: Literal["tavolin.provenance.v1"]
    engine: _Engine
    input: _ProvenanceInput
    effective_config_hash: str
    # The `tavolin.effective_config.v1` document; with TAVOLIN_PROVENANCE=full only.
    effective_config: NotRequired[dict[str, Any]]
    selection: NotRequired[_Selection]
    resource_limits: NotRequired[_ResourceLimits]

class _LimitedFile(TypedDict):
    """A file that a limit cut, with the limit's name."""

    path: str
    reason: str

class _Resources(TypedDict):
    """What the request used: source bytes read, files parsed and listed as
    candidates, edge contributions charged and edges kept."""

    source_bytes: int
    parsed_files: int
    candidate_files: int
    edge_contributions: int
    final_edges: int

class _Coverage(TypedDict):
    """How complete the answer is; absent when no limit was met.

    ``limit_reasons`` name what cut it ("file_too_large", "fragment_limit",
    "non_utf8_content", "total_byte_limit", "candidate_limit",
    "edge_contribution_limit", "discovery_truncated", "deadline",
    "cancelled", "read_failed", "evidence_budget_exceeded",
    "selection_budget_exceeded", "sanitization_redaction"); ``capped`` the
    caps that only thinned it ("edge_limit", "need_limit",
    "diffusion_truncated"). ``status`` is "degraded" when a changed file
    lost every fragment to the budget ("evidence_budget_exceeded"),
    "partial" for any other limit reason, "complete" with caps alone.
    ``lossy_files`` were read with invalid UTF-8 replaced.
    """

    status: Literal["complete", "partial", "degraded"]
    limit_reasons: NotRequired[list[str]]
    capped: NotRequired[list[str]]
    limited_files: NotRequired[list[_LimitedFile]]
    resources: _Resources
    lossy_files: NotRequired[list[str]]

class _Redactions(TypedDict):
    """How many credential-shaped strings were replaced by "[REDACTED:<category>]",
    and their categories in order of first appearance."""

    count: int
    categories: list[str]

class _EdgeEmissions(TypedDict):
    """Edges one category's builders emitted, before and after merging."""

    deduped: int
    raw: int

# A selection's stage timings carry every key; a call without them carries
# only "total_ms" (build_diff_context) or nothing (select_with_params).
class _Latency(TypedDict, total=False):
    """Timings in milliseconds (one decimal, None when not measurable) and
    the counters of the scoring and selection stages."""

    pre_phase_ms: float | None
    parse_changed_ms: float | None
    universe_walk_ms: float | None
    discovery_ms: float | None
    parse_discovered_ms: float | None
    tokenization_ms: float | None
    graph_build_ms: float | None
    scoring_selection_ms: float | None
    total_ms: float | None
    scoring_ms: float | None
    selection_ms: float | None
    candidate_count: int
    edge_count: int
    greedy_iters: int
    edges_before_cap: int
    edges_dropped_by_cap: int
    nodes_capped: int
    max_out_edges_per_node: int
    ppr_truncated: bool
    ppr_forward_pushes: int
    ppr_backward_pushes: int
    stopping_certificate: float | None
    peak_rss_bytes: int
    edge_emissions_by_category: dict[str, _EdgeEmissions]

class _DiffContext(TypedDict):
    """The ``tavolin.context.v1`` document: the change and the context chosen for it.

    ``name`` is the repository directory's name. The change summary (commit
    message of the head and the range's messages, all redacted; changed,
    deleted and renamed files; changed lockfiles; changed files that ignore
    rules exclude; the count of files withheld by the secret policy or
    ``.tavolin/ignore``) leaves out every empty key. ``changes`` holds one
    entry per changed file (its path, change class, whether an entry of
    ``fragments`` has its path, and ``no_fragments`` when no fragment covers
    it). Secret and ignored files never appear with content.
    """

    schema: Literal["tavolin.context.v1"]
    name: str
    type: Literal["diff_context"]
    commit_message: NotRequired[str]
    commit_messages: NotRequired[list[str]]
    commit_count: NotRequired[int]
    changed_files: NotRequired[list[str]]
    changes: NotRequired[list[_Change]]
    deleted_files: NotRequired[list[str]]
    renamed_files: NotRequired[list[_Rename]]
    lockfile_changes: NotRequired[list[str]]
    ignored_changes: NotRequired[list[str]]
    policy_excluded_count: NotRequired[int]
    fragment_count: int
    fragments: list[_Fragment]
    provenance: NotRequired[_Provenance]
    coverage: NotRequired[_Coverage]
    redactions: NotRequired[_Redactions]
    latency: _Latency

# --- the graph views ---

class _HotspotDetail(TypedDict):
    """The number of distinct other files the file's fragments have edges to."""

    out_degree: int

class _InDegree(TypedDict):
    """A node or group and the number of edges it receives.

    ``label`` is, at level "fragment", the fragment's symbol, or its file
    name and start line ("main.py:12") when it has none; at "file" the
    repository-relative path; at "directory" the directory ("." for the
    top).
    """

    label: str
    in_degree: int

class _GraphSummary(TypedDict):
    """A graph at one level in numbers.

    ``node_count`` and ``edge_count`` count nodes (fragments, files or
    directories) and edges (at "file" and "directory", ordered pairs of
    different groups joined by an edge); ``file_count`` the distinct files,
    the same at every level; ``density`` is E / (N * (N - 1)), 0.0 below two
    nodes; ``edge_type_counts`` the edges per category name (categories
    without edges left out); ``top_in_degree`` the nodes receiving the most
    edges, most first (nodes receiving none left out).
    """

    node_count: int
    edge_count: int
    file_count: int
    density: float
    edge_type_counts: dict[str, int]
    top_in_degree: list[_InDegree]

# --- the classes (none can be subclassed; only CancelToken can be made) ---

@final
class PyScoredState:
    """A scored request, made by ``compute_scored_state``, for ``select_with_params``.

    Never changed, so any number of selections with any parameters can use
    it. Bound to the thread that made it: ``select_with_params`` on another
    thread raises the panic exception ("... PyScoredState is unsendable, but
    sent to another thread"), and dropping the last reference on another
    thread reports a RuntimeError to ``sys.unraisablehook`` and keeps the
    state allocated until the process ends. Its run frame lives on: a
    selection after the state's deadline (creation plus ``timeout``) stops at
    once with "deadline", and limit reasons one selection records show in the
    later ones.
    """

@final
class CancelToken:
    """A withdrawable request: work run through ``scope`` stops once ``cancel`` is called.

    Every request started on the scope's thread polls the token: a cancelled
    request returns what it has with "cancelled" among its limit reasons
    (``get_raw_diff_text`` raises GitError instead), and the git children it
    waits on are killed. One token serves any number of scopes, nested or in
    turn; once cancelled it stays cancelled.
    """

    def __init__(self) -> None:
        """A new token, not cancelled; takes no arguments (TypeError otherwise)."""

    def cancel(self) -> None:
        """Cancels the token, from any thread, any number of times."""

    def scope(self, work: Callable[[], _T]) -> _T:
        """Calls ``work()`` on this thread with the token in force, and returns its result.

        Requests ``work`` starts on this thread, directly or through module
        functions, see the token; other threads do not. An exception of
        ``work`` passes through unchanged; the token is withdrawn from the
        thread in every case.
        """

    @property
    def cancelled(self) -> bool:
        """Whether ``cancel`` was called."""

@final
class PyProjectGraph:
    """The graph of a whole repository, made by ``build_project_graph``; immutable.

    Shared freely between threads. ``repr`` gives
    "ProjectGraph(fragments=F, nodes=N, edges=E)".
    """

    @property
    def fragment_count(self) -> int:
        """The fragments the graph was built from (repeats included)."""

    @property
    def node_count(self) -> int:
        """The graph's nodes: one per distinct fragment."""

    @property
    def edge_count(self) -> int:
        """The directed edges; parallel edges between two nodes count apart."""

    @property
    def root_dir(self) -> str:
        """The canonical repository root the graph was built from."""

@final
class PyQuotientGraph:
    """A project graph folded into one node per fragment, file or directory, for ``to_mermaid``."""

    @property
    def node_count(self) -> int:
        """The groups (fragments, files or directories) that hold fragments."""

    @property
    def edge_count(self) -> int:
        """The ordered pairs of different groups joined by at least one edge."""

@final
class PyModuleMetrics:
    """How one module (a directory, file or fragment) is tied to the others.

    Weights are summed edge weights; the three ratios are rounded to three
    decimals and are 0.0 when their denominator is 0.
    """

    @property
    def name(self) -> str:
        """The module's group name (a path, "." for the top directory)."""

    @property
    def cohesion(self) -> float:
        """Weight of the edges inside the module over all the weight it touches."""

    @property
    def coupling(self) -> float:
        """Weight of the edges crossing its boundary over all the weight it touches."""

    @property
    def instability(self) -> float:
        """fan_out / (fan_in + fan_out): 1.0 for a module only depending on others."""

    @property
    def fan_in(self) -> int:
        """The distinct modules with an edge into this one."""

    @property
    def fan_out(self) -> int:
        """The distinct modules this one has an edge into."""

# --- the functions ---

def build_diff_context(
    root_dir: str,
    diff_range: str,
    budget_tokens: int | None = None,
    alpha: float = ...,  # 0.6
    tau: float | None = None,
    no_content: bool = False,
    full: bool = False,
    scoring_mode: str = ...,  # "ego"
    timeout: int = ...,  # 300
    paths: Sequence[str] = ...,  # []
) -> _DiffContext:
    """Scores the repository against a change and returns the context chosen under a budget.

    Args:
        root_dir: a directory inside the git repository.
        diff_range: what changed (see "Diff ranges" in the module docstring).
        budget_tokens: the token budget, 0 to 2**32 - 1. None chooses it:
            three times the tokens of the changed fragments (each counted at
            most 1,500), clamped to 8,000-48,000 (8,000 with no changed
            fragment).
        alpha: the restart weight of the "ppr" scorer; must lie strictly
            between 0 and 1 in every mode.
        tau: the selection's gain threshold, a finite value >= 0: a
            candidate whose gain per token falls below tau times the best
            one seen ends the (default, submodular) selection, so higher
            values choose less. None uses
            0.05 when file admission ran (provenance gate "admission"), else
            0.12.
        no_content: leave the fragments' text out.
        full: return every fragment of every changed file instead, without
            scoring or budget (``budget_tokens``, ``alpha`` and ``tau`` are
            then not used); the answer has no provenance and its latency
            holds only "total_ms".
        scoring_mode: one of SCORING_MODES, exactly as written there.
        timeout: seconds for the whole request and for each git child; at
            the deadline the request answers what it has ("deadline").
        paths: repository-relative paths the request is restricted to.

    Raises:
        ValueError: an unknown scoring mode (before any work).
        GitError: not a git repository, a bad range or path, git failed.
        RuntimeError: "tau must be a finite value >= 0, got X", "alpha must
            be in (0, 1), got X" (after the repository is opened), a refused
            TAVOLIN_* setting under TAVOLIN_EVAL_STRICT=1, or another stage
            failure.
    """

def build_locate(
    root_dir: str,
    diff_range: str,
    budget_tokens: int | None = None,
    alpha: float = ...,  # 0.6
    tau: float | None = None,
    scoring_mode: str = ...,  # "ego"
    timeout: int = ...,  # 300
    paths: Sequence[str] = ...,  # []
) -> str:
    """The ``tavolin.locate.v1`` document as compact JSON text: where to look, without source text.

    The arguments mean what they mean for ``build_diff_context``; the
    document itself is trimmed to ``budget_tokens`` (the automatic budget
    when None). Members, empty ones left out:
    ``items``, the selected fragments in order, each with ``path``,
    ``lines`` ("start-end"), ``kind``, ``symbol``, ``role`` ("changed"),
    ``group`` ("test", "type" or "config"), ``score`` (4 decimals),
    ``tokens`` and ``reasons`` (objects with "type": "changed"; "edge" with
    ``category``, ``from`` and ``mass``; "proximity" with ``seed_hops``;
    "post_pass"); ``summary`` (files, changed, context and test items);
    ``item_count``; ``budget_tokens``; ``coverage`` (unparsed changed files,
    changed files without edges, ``ppr_truncated``, ``next_up``: the
    candidates a quarter more budget would add when not even the smallest
    one fits the budget left, limit reasons,
    limited files, changed files left unrepresented or without fragments,
    and ``confidence`` from 0 to 1); ``overflow``, the best 50 candidates
    left out with a ``why``, and ``overflow_count``, all of them plus the
    items trimmed; ``provenance``; ``redactions``; the change summary
    (commit messages, changed, deleted, renamed, lockfile and ignored
    files). A trim adds "selection_budget_exceeded" to the limit reasons.

    Raises:
        ValueError: an unknown scoring mode (before any work).
        GitError: not a git repository, a bad range or path, git failed.
        RuntimeError: a refused tau or alpha, as for ``build_diff_context``,
            or another stage failure.
    """

def build_impact(
    root_dir: str,
    diff_range: str,
    alpha: float = ...,  # 0.6
    scoring_mode: str = ...,  # "ego"
    timeout: int = ...,  # 300
    paths: Sequence[str] = ...,  # []
    markdown: bool = False,
    symbol: str | None = None,
    budget: int | None = None,
) -> str:
    """What a change (or one symbol) affects outside the diff: callers, their tests, contracts.

    Returns the compact ``tavolin.impact.v1`` JSON text, or with
    ``markdown`` the command-line text report (its first line the header).
    JSON members, absent when empty or zero unless named "always": ``name``
    (always), ``range`` (the range as given), ``index_tree`` (staged
    analyses), ``symbol``, ``changed_files`` (always) and
    ``untracked_files``, ``deleted_files``, ``stale_references`` (lines
    still naming a deleted or renamed path), ``commit_count``, ``changed``
    (always: the changed definitions, most callers first, each with
    ``path``, ``symbol``, ``lines``, ``kind`` ("removed" for a removed
    declaration), ``commits``, ``callers`` (``path``, ``symbol``, ``lines``,
    ``weight``, ``tested_by``, ``tested_via``, ``file_tested``,
    ``registered_by``, ``evidence``: "resolved", "candidate" or "name",
    ``reason``, ``relation``: absent for "call", else "reference" or
    "implementation", ``sites``), ``unresolved``, ``untested``,
    ``compatible_callers``, ``missed_in``), ``contracts`` (``kind``
    "removed_api", "schema" or "public_api"), ``empty`` (always: nothing to
    show), the counts of what the budget trimmed (``truncated`` callers and
    the ``*_omitted`` counts), ``limits``, ``tests_known`` (always: the
    repository has tests the engine can link), ``untested_definitions``,
    ``untested_unlisted``, ``untested_called_in_diff``, ``layout_only``,
    ``lockfile_changes``, ``withheld_files``, ``unanalysed_files`` (files
    that did not parse fully, with a ``reason``).

    Args:
        root_dir, diff_range, alpha, scoring_mode, timeout, paths: as for
            ``build_diff_context``.
        markdown: return the text report instead of JSON.
        symbol: analyse this definition instead of the diff: NAME,
            PATH:NAME or Owner.NAME; ``diff_range`` is then not used at all.
        budget: the tokens the returned text may take, 2,000 when None: the
            report is trimmed to fit (callers, definitions and file lists
            dropped, their counts kept). A negative budget means no limit.

    Without ``symbol`` and ``paths`` the call also marks the pending change
    as reviewed for the hook (``hook_respond`` then recalls this report for
    900 seconds instead of reviewing again), unless the environment variable
    TAVOLIN_NO_MARKER is set to any value, the empty one included. An
    analysis of ``""`` marks only while the index matches HEAD.

    Raises:
        ValueError: an unknown scoring mode; a malformed ``symbol``.
        LookupError: a well-formed ``symbol`` whose definition is not found.
        GitError: not a git repository, a bad range or path, git failed.
        RuntimeError: an alpha outside (0, 1), or another stage failure.
        OverflowError: a ``budget`` outside the 64-bit signed range.
    """

def hook_respond(event: str, stdin_json: str, gate: bool = False) -> str | None:
    """Answers one coding-agent hook event; returns the answer JSON to print, or None.

    The hook reviews the pending change when a shell command commits, lands
    commits (merge, cherry-pick, revert, push), opens a pull request
    (``gh pr create``) or inspects the change, and reports the references of
    a name the change edits when the agent searches for it (Grep or a
    grep-like shell command, at PostToolUse). A review is shown once per
    change and session. The answer is
    {"hookSpecificOutput": {"hookEventName": ..., "additionalContext": ...,
    "permissionDecision": "deny", "permissionDecisionReason": ...}}, the two
    denial keys only when denying. The call takes at most about 30 seconds.

    Args:
        event: "pretooluse" or "posttooluse", exactly.
        stdin_json: the JSON the agent wrote to the hook's input. Read:
            "session_id", "tool_name" ("Grep" is a search; any other tool
            is read as a shell tool), "tool_input" -> "command", and for
            Grep "tool_input" -> "pattern" and "path", "cwd" (where commands
            start; else the process's directory) and "transcript_path"
            (narrows an inspection to the files this session edited).
        gate: at PreToolUse, deny the first attempt of a commit (or ``gh pr
            create``) whose change has not been reviewed, with the review as
            reason; the same command again passes. A commit that stages for
            itself (``-a``, ``-i``, paths, ``--pathspec-from-file``, or a
            staging command before it in the same line) is denied outright,
            so that the review sees what the commit records. A partial
            review never denies, nor does any PostToolUse answer.

    Records and log live in the cache directory: the first of
    TAVOLIN_CACHE_DIR, XDG_CACHE_HOME, LOCALAPPDATA that holds an absolute
    path, else $HOME/.cache, joined with "tavolin"; else
    "<temporary directory>/tavolin-<uid>"; a directory is used only when it
    is a real directory of the user's own without group or other write
    access. Without one the hook remembers nothing and logs nothing. Records
    are files in its "seen" folder ("id-", "rec-", "try-" and "before-"
    names). Every call appends one line to its "hook.log" (moved to
    "hook.log.1" past 4 MiB): "<unix seconds> <session> <PreToolUse|
    PostToolUse> <trigger> <range> <outcome> <N>ms <directory>" ("-" for an
    empty field); a record path that is a link or no plain file is logged as
    "foreign" and never followed. An answer logs "shown", "denied",
    "reminder", "empty", or "unsupported-syntax"/"unresolved-dir" (the
    not-analysed answer to a landing command at PreToolUse). Silence logs
    why. Nothing was due: "no-trigger" (no command the hook reviews),
    "clean" (nothing pending), "seen", "recorded" (a landing command's
    snapshot, reviewed at PostToolUse), "not-git", "no-symbol",
    "not-this-session", "empty", "retry-exhausted" (two attempts made).
    The hook could not tell: "unsupported-syntax", "unresolved-dir",
    "unresolved-ref", "no-range", "incomplete". It failed: "error:payload"
    (input not JSON), "error:record", "error:pipeline", "error:panic",
    "timeout", "partial".

    Raises:
        ValueError: "unknown hook event <event>: pretooluse or posttooluse"
            (nothing logged). Nothing else raises but argument errors: every
            inner failure is silence (None).
    """

def compute_scored_state(
    root_dir: str,
    diff_range: str,
    alpha: float = ...,  # 0.6
    scoring_mode: str = ...,  # "ego"
    timeout: int = ...,  # 300
) -> PyScoredState:
    """Runs a request up to its scores, for several selections with ``select_with_params``.

    The arguments mean what they mean for ``build_diff_context`` (there is
    no path restriction); the state keeps the request's deadline.

    Raises:
        ValueError: an unknown scoring mode (before any work).
        GitError: not a git repository, a bad range, git failed.
        RuntimeError: an alpha outside (0, 1), or another stage failure.
    """

def select_with_params(
    state: PyScoredState,
    budget_tokens: int | None = None,
    tau: float | None = None,
    no_content: bool = False,
) -> _DiffContext:
    """Selects and renders the context of a scored state, as ``build_diff_context`` would.

    ``budget_tokens``, ``tau`` and ``no_content`` mean what they mean there
    (tau is not checked here). The state is not used up. The latency holds
    the stage timings, or nothing for a state without fragments.

    Raises:
        The panic exception: ``state`` made on another thread.
    """

def get_raw_diff_text(
    root_dir: str,
    diff_range: str,
    timeout: int = ...,  # 300
    paths: Sequence[str] = ...,  # []
) -> tuple[str, int, list[str]]:
    """The patch of a range (3 lines of context), the count of replaced secrets and their categories.

    Sections of withheld files (secret names, ignored files, lockfiles, paths
    outside the root, sections whose file cannot be told) are dropped whole;
    credential-shaped text is replaced by "[REDACTED:<category>]". The text
    ends with a line feed, or is "" when nothing is left. ``timeout`` bounds
    each git child, in seconds.

    Raises:
        GitError: not a git repository, a bad range or path, git failed, a
            git child ran past ``timeout`` or was cancelled.
        RuntimeError: another failure.
    """

def resolve_diff_range(root_dir: str, diff_range: str) -> str:
    """The commit a window ("24h") resolves to, else ``diff_range`` unchanged.

    A window with no commit that old (or no commits at all) gives the empty
    tree's id. Other texts are not checked here: a malformed range, an
    unknown revision or a root outside a repository fails in the request
    functions. git children get 60 seconds each.

    Raises:
        GitError: a window that cannot be counted ("1.5h"); "staged" when
            the index cannot be written as a tree (unmerged entries, no
            repository); a git child that ran too long.
    """

def get_language_for_file(path: str) -> str | None:
    """The language the engine reads ``path`` as (for example "rust" for src/main.rs), by name alone; None when none."""

def count_tokens(text: str) -> int:
    """The o200k_base token count of ``text`` (special-token texts count as plain text).

    Scaled by TAVOLIN_TOKEN_SAFETY_FACTOR when that is set above 1.

    Raises:
        RuntimeError: the tokenizer's tables failed to load.
    """

def is_secret_path(path: str) -> bool:
    """Whether the path's file name marks a secret.

    True for the names id_rsa, id_dsa, id_ecdsa, id_ed25519, id_ecdsa_sk,
    id_ed25519_sk, .netrc, _netrc, .npmrc, .pypirc, credentials and the
    extensions pem, key, p12, pfx, jks, keystore, ppk, asc, p8 (exact case;
    "/" and "\\" both separate).
    """

def sanitize_text(text: str) -> tuple[str, int, list[str]]:
    """The text with credential-shaped strings replaced, their count and categories.

    Each match becomes "[REDACTED:<category>]"; the categories, in rule
    order: "private_key" (a whole key block), "aws_access_key",
    "github_token", "slack_token", "stripe_key", "google_api_key", "jwt",
    "openai_key".
    """

def withheld_paths(root_dir: str, rel_paths: Sequence[str]) -> list[str]:
    """The paths of ``rel_paths`` the engine never discloses, in input order.

    Withheld: secret names (see ``is_secret_path``), anything inside a
    ``.git`` folder, and what git's ignore rules or ``.tavolin/ignore``
    exclude; a link counts by its target as well. When git cannot answer,
    every path is withheld.
    """

def build_project_graph(root_dir: str) -> PyProjectGraph:
    """The graph of every file of a repository (or of any directory), with no limit or deadline.

    Every edge builder runs; above 2,000 fragments the similarity and
    history edges are left out. Inside a ``CancelToken`` scope a cancel
    stops the stages early and the graph holds what they gathered.

    Raises:
        RuntimeError: "failed to canonicalize root_dir '<root_dir>'" for a
            root that does not exist, or the system refused memory,
            threads or processes (the graph would be incomplete).
    """

def hotspots(
    pg: PyProjectGraph, top: int = 10, edge_types: Sequence[str] | None = None
) -> list[tuple[str, float, _HotspotDetail]]:
    """The files with the widest reach: (path, score, {"out_degree": n}), at most ``top``.

    ``out_degree`` is the number of distinct other files a file's fragments
    have edges to; the score is out_degree / the largest out_degree * 0.5,
    rounded to 4 decimals, so the busiest file scores 0.5 and a file without
    edges to others 0.0 (still listed). Highest score first, then by path.
    The list is empty when no file reaches another.

    Args:
        edge_types: count only edges of these categories: "semantic"
            (imports, calls, inheritance, type references), "structural"
            (containment), "sibling", "config" (build, CI, Docker, Helm,
            Kubernetes files), "config_generic" (configuration keys to
            code), "document" (structure, anchors, citations), "similarity"
            (lexical), "history" (files changed together), "test_edge"
            (tests to their subjects), "generic" (any other). None: all; an
            empty list: none.

    Raises:
        ValueError: "unknown edge category: <name>" (exact case).
    """

def coupling_metrics(
    pg: PyProjectGraph, level: str = "directory", edge_types: Sequence[str] | None = None
) -> list[PyModuleMetrics]:
    """Cohesion, coupling, instability and fans of every module, sorted by name.

    Args:
        level: what a module is: "directory", "file" or "fragment".
        edge_types: the edge categories counted (see ``hotspots``).

    Raises:
        ValueError: "unknown quotient level: <level>", "unknown edge
            category: <name>".
    """

def quotient_graph(pg: PyProjectGraph, level: str = "directory") -> PyQuotientGraph:
    """The graph folded to one node per group, for ``to_mermaid``.

    Args:
        level: "directory" (a file's parent directory, "." at the top),
            "file" (the repository-relative path) or "fragment"
            ("path:start-end"), exact case. Edges inside one group become
            its internal weight.

    Raises:
        ValueError: "unknown quotient level: <level>".
    """

def to_mermaid(qg: PyQuotientGraph, top_n: int = 50) -> str:
    """A Mermaid flowchart ("graph LR") of the ``top_n`` heaviest groups.

    A group's weight is its internal weight plus the weight of its edges;
    the heaviest is "n0". Each edge between kept groups is labelled with its
    most frequent category and its weight. No group: "graph LR" alone.
    """

def graph_to_json_string(pg: PyProjectGraph, level: str = "fragment") -> str:
    """The graph at ``level`` as indented JSON.

    {"name", "type": "project_graph", "node_count", "edge_count", "nodes":
    [{"id", "label", "path", "lines", "kind", "symbol", "token_count"}],
    "edges": [{"source", "source_symbol", "target", "target_symbol",
    "weight", "category"}]}; ``level`` as for ``quotient_graph``.

    Raises:
        ValueError: "unknown quotient level: <level>".
    """

def graph_to_graphml_string(pg: PyProjectGraph, level: str = "fragment") -> str:
    """The graph at ``level`` as a GraphML document (the nodes and edges of the JSON export).

    Raises:
        ValueError: "unknown quotient level: <level>".
    """

def graph_summary(pg: PyProjectGraph, top_n: int = 10, level: str = "fragment") -> _GraphSummary:
    """Counts, density, edges per category and the ``top_n`` most referenced nodes.

    Args:
        level: "fragment", "file" or "directory" (see ``quotient_graph``).

    Raises:
        ValueError: "unknown quotient level: <level>".
    """
