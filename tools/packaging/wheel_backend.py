"""The build backend of the module's wheel.

A thin wrapper over scikit-build-core so that no build tool arrives unchecked:
the project's own set-up installs the pinned backend and the wheel-repair tools
(each checked by sha256) into a directory of the cache, the CMake build runs
with the dependency cache that set-up filled, and the built wheel is repaired
so that it carries the shared libraries the module links (TBB, ICU, PCRE2).
The source distribution is the checkout's files and the source revision they
are, so that a wheel built from it is the wheel built from the checkout.
"""

import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

_ROOT = Path(__file__).resolve().parents[2]
# pip's isolated build environment points these at itself; the set-up and the
# repair run the interpreter with its own site-packages.
_ISOLATION_VARIABLES = ("PYTHONPATH", "PYTHONNOUSERSITE", "PYTHONHOME")
_settings: dict[str, str] = {}
# The source revision an unpacked source distribution is, where no git can tell.
_REVISION_FILE = "BUILD_REVISION"


def _clean_environment() -> dict[str, str]:
    return {k: v for k, v in os.environ.items() if k not in _ISOLATION_VARIABLES}


def _interpreter() -> str:
    """The interpreter the wheel is for, with a pip for the set-up to fetch the
    tools with: a front end's build environment may be a virtual environment
    without one (python -m build makes such), and then its base interpreter."""
    has_pip = subprocess.run([sys.executable, "-c", "import pip"], capture_output=True,
                             env=_clean_environment()).returncode == 0
    return sys.executable if has_pip else getattr(sys, "_base_executable", sys.executable)


def _set_up() -> dict[str, str]:
    """Runs the set-up once per process and returns what it wrote to deps.env."""
    if not _settings:
        subprocess.run([str(_ROOT / "tools" / "setup.sh"), "package", _interpreter()],
                       check=True, env=_clean_environment(), stdout=sys.stderr)
        for line in (_ROOT / "build" / "deps.env").read_text().splitlines():
            key, _, value = line.partition("=")
            _settings[key] = value
        sys.path.insert(0, _settings["PACKAGE_TOOLS"])
    return _settings


def _scikit_build():
    _set_up()
    import scikit_build_core.build
    return scikit_build_core.build


def _with_dependency_cache(config_settings):
    settings = _set_up()
    merged = dict(config_settings or {})
    merged.setdefault("cmake.define.TAVOLIN_DEPS_DIR", settings["DEPS_DIR"])
    merged.setdefault("cmake.define.TAVOLIN_GRAMMARS_DIR", settings["GRAMMARS_DIR"])
    return merged


def _repair(wheel: Path, wheel_directory: str) -> str:
    """Carries the module's shared libraries into the wheel under the best
    manylinux policy this machine meets; returns the repaired wheel's name."""
    tools = _set_up()["PACKAGE_TOOLS"]
    env = _clean_environment()
    env["PYTHONPATH"] = tools
    env["PATH"] = os.pathsep.join([str(Path(tools) / "bin"), env.get("PATH", "")])
    repaired = wheel.parent / "repaired"
    subprocess.run([sys.executable, "-m", "auditwheel", "repair", "--strip", "-w", str(repaired), str(wheel)],
                   check=True, env=env, stdout=sys.stderr)
    made = list(repaired.iterdir())
    if len(made) != 1:
        raise RuntimeError(f"the wheel repair left {len(made)} files instead of one")
    shutil.move(made[0], Path(wheel_directory) / made[0].name)
    return made[0].name


def _checkout_revision() -> str | None:
    """HEAD's commit when the project is a git checkout of its own."""
    if not (_ROOT / ".git").exists():
        return None
    done = subprocess.run(["git", "-C", str(_ROOT), "rev-parse", "HEAD"], capture_output=True, text=True,
                          env=_clean_environment())
    revision = done.stdout.strip()
    return revision if done.returncode == 0 and len(revision) == 40 else None


def _with_revision(plain: Path, sdist: Path, revision: str) -> None:
    """Copies the source distribution, the revision file added to its folder,
    keeping what makes it reproducible (member order, owners, times, gzip's)."""
    with tarfile.open(plain, "r:gz") as source:
        members = source.getmembers()
        folder = members[0].name.split("/")[0]
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as target:
            for member in members:
                target.addfile(member, source.extractfile(member) if member.isfile() else None)
            data = (revision + "\n").encode()
            info = tarfile.TarInfo(f"{folder}/{_REVISION_FILE}")
            info.size, info.mode, info.mtime = len(data), members[0].mode & 0o644, members[0].mtime
            target.addfile(info, io.BytesIO(data))
    with open(sdist, "wb") as out, gzip.GzipFile(fileobj=out, mode="wb", mtime=members[0].mtime) as packed:
        packed.write(buffer.getvalue())


# Our tools come from the set-up (and CMake and Ninja from the system), so the
# build environment needs nothing from the package index.
def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    backend = _scikit_build()
    revision = _checkout_revision()
    if revision is None:  # a source distribution's own files, its revision file among them
        return backend.build_sdist(sdist_directory, config_settings)
    with tempfile.TemporaryDirectory(prefix="tavolin-sdist-") as plain:
        name = backend.build_sdist(plain, config_settings)
        _with_revision(Path(plain) / name, Path(sdist_directory) / name, revision)
        return name


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _scikit_build().prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    backend = _scikit_build()
    with tempfile.TemporaryDirectory(prefix="tavolin-wheel-") as plain:
        name = backend.build_wheel(plain, _with_dependency_cache(config_settings), metadata_directory)
        return _repair(Path(plain) / name, wheel_directory)
