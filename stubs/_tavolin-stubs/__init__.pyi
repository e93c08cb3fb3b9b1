# Types of the `_tavolin` extension module for type checkers and editors.
# `_tavolin` is a single-file module, so its types travel as this stub package.
# Names with a leading underscore exist only here: they describe the shapes of
# the returned dictionaries and are not attributes of the module.
# A default written `...` is one the module keeps to itself (its value is in
# the comment beside it); every parameter may be passed by position or keyword.

from collections.abc import Callable, Sequence
from typing import Any, Final, Literal, NotRequired, TypedDict, TypeVar, final

_T = TypeVar("_T")

DEFAULT_TAU: Final = 0.05
DEFAULT_ALPHA: Final = 0.6
DEFAULT_CORE_BUDGET_FRACTION: Final = 0.4
DEFAULT_SCORING: Final = "ego"
DEFAULT_TIMEOUT: Final = 300
SCORING_MODES: list[str]

class GitError(Exception): ...
class ComputeTimeoutError(TimeoutError): ...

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
_Rename = TypedDict("_Rename", {"from": str, "to": str})

class _Fragment(TypedDict):
    path: str
    lines: str
    role: NotRequired[str]
    kind: str
    symbol: NotRequired[str]
    content: NotRequired[str]

class _Engine(TypedDict):
    name: str
    version: str
    build: str

class _ProvenanceInput(TypedDict):
    diff_range: NotRequired[str]
    base: NotRequired[str]
    head: NotRequired[str]
    working_tree: bool

class _Selection(TypedDict):
    budget_tokens: int
    budget_requested: NotRequired[int]
    tau: float | None
    gate: Literal["admission", "none"]

class _ResourceLimits(TypedDict):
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
    schema: Literal["tavolin.provenance.v1"]
    engine: _Engine
    input: _ProvenanceInput
    effective_config_hash: str
    # The `tavolin.effective_config.v1` document; with TAVOLIN_PROVENANCE=full only.
    effective_config: NotRequired[dict[str, Any]]
    selection: NotRequired[_Selection]
    resource_limits: NotRequired[_ResourceLimits]

class _LimitedFile(TypedDict):
    path: str
    reason: str

class _Resources(TypedDict):
    source_bytes: int
    parsed_files: int
    candidate_files: int
    edge_contributions: int
    final_edges: int

class _Coverage(TypedDict):
    status: Literal["complete", "partial", "degraded"]
    limit_reasons: NotRequired[list[str]]
    capped: NotRequired[list[str]]
    limited_files: NotRequired[list[_LimitedFile]]
    resources: _Resources
    lossy_files: NotRequired[list[str]]

class _Redactions(TypedDict):
    count: int
    categories: list[str]

class _EdgeEmissions(TypedDict):
    deduped: int
    raw: int

# A selection's stage timings carry every key; a call without them carries
# only "total_ms" (build_diff_context) or nothing (select_with_params).
class _Latency(TypedDict, total=False):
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
    out_degree: int

class _InDegree(TypedDict):
    label: str
    in_degree: int

class _GraphSummary(TypedDict):
    node_count: int
    edge_count: int
    file_count: int
    density: float
    edge_type_counts: dict[str, int]
    top_in_degree: list[_InDegree]

# --- the classes (none can be subclassed; only CancelToken can be made) ---

@final
class PyScoredState: ...

@final
class CancelToken:
    def __init__(self) -> None: ...
    def cancel(self) -> None: ...
    def scope(self, work: Callable[[], _T]) -> _T: ...
    @property
    def cancelled(self) -> bool: ...

@final
class PyProjectGraph:
    @property
    def fragment_count(self) -> int: ...
    @property
    def node_count(self) -> int: ...
    @property
    def edge_count(self) -> int: ...
    @property
    def root_dir(self) -> str: ...

@final
class PyQuotientGraph:
    @property
    def node_count(self) -> int: ...
    @property
    def edge_count(self) -> int: ...

@final
class PyModuleMetrics:
    @property
    def name(self) -> str: ...
    @property
    def cohesion(self) -> float: ...
    @property
    def coupling(self) -> float: ...
    @property
    def instability(self) -> float: ...
    @property
    def fan_in(self) -> int: ...
    @property
    def fan_out(self) -> int: ...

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
) -> _DiffContext: ...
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
    """The `tavolin.locate.v1` document as compact JSON text."""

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
    """The `tavolin.impact.v1` document as compact JSON text, or with
    `markdown` the text report."""

def hook_respond(event: str, stdin_json: str, gate: bool = False) -> str | None:
    """The hook's JSON answer, or None for silence."""

def compute_scored_state(
    root_dir: str,
    diff_range: str,
    alpha: float = ...,  # 0.6
    scoring_mode: str = ...,  # "ego"
    timeout: int = ...,  # 300
) -> PyScoredState: ...
def select_with_params(
    state: PyScoredState,
    budget_tokens: int | None = None,
    tau: float | None = None,
    no_content: bool = False,
) -> _DiffContext: ...
def get_raw_diff_text(
    root_dir: str,
    diff_range: str,
    timeout: int = ...,  # 300
    paths: Sequence[str] = ...,  # []
) -> tuple[str, int, list[str]]:
    """The patch text, the count of replaced secrets and their categories."""

def resolve_diff_range(root_dir: str, diff_range: str) -> str: ...
def get_language_for_file(path: str) -> str | None: ...
def count_tokens(text: str) -> int: ...
def is_secret_path(path: str) -> bool: ...
def sanitize_text(text: str) -> tuple[str, int, list[str]]:
    """The clean text, the count of replaced secrets and their categories."""

def withheld_paths(root_dir: str, rel_paths: Sequence[str]) -> list[str]: ...
def build_project_graph(root_dir: str) -> PyProjectGraph: ...
def hotspots(
    pg: PyProjectGraph, top: int = 10, edge_types: Sequence[str] | None = None
) -> list[tuple[str, float, _HotspotDetail]]:
    """(file label, score, {"out_degree": n}) for the busiest files."""

def coupling_metrics(
    pg: PyProjectGraph, level: str = "directory", edge_types: Sequence[str] | None = None
) -> list[PyModuleMetrics]: ...
def quotient_graph(pg: PyProjectGraph, level: str = "directory") -> PyQuotientGraph: ...
def to_mermaid(qg: PyQuotientGraph, top_n: int = 50) -> str: ...
def graph_to_json_string(pg: PyProjectGraph, level: str = "fragment") -> str: ...
def graph_to_graphml_string(pg: PyProjectGraph, level: str = "fragment") -> str: ...
def graph_summary(pg: PyProjectGraph, top_n: int = 10, level: str = "fragment") -> _GraphSummary: ...
