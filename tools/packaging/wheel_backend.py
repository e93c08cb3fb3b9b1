"""The build backend of the module's wheel.

A thin wrapper over scikit-build-core so that no build tool arrives unchecked:
the project's own set-up installs the pinned backend and the wheel-repair tools
(each checked by sha256) into a directory of the cache, the CMake build runs
with the dependency cache that set-up filled, and the built wheel is repaired
so that it carries the shared libraries the module links (TBB, ICU, PCRE2).
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

_ROOT = Path(__file__).resolve().parents[2]
# pip's isolated build environment points these at itself; the set-up and the
# repair run the interpreter with its own site-packages.
_ISOLATION_VARIABLES = ("PYTHONPATH", "PYTHONNOUSERSITE", "PYTHONHOME")
_settings: dict[str, str] = {}


def _clean_environment() -> dict[str, str]:
    return {k: v for k, v in os.environ.items() if k not in _ISOLATION_VARIABLES}


def _set_up() -> dict[str, str]:
    """Runs the set-up once per process and returns what it wrote to deps.env."""
    if not _settings:
        subprocess.run([str(_ROOT / "tools" / "setup.sh"), "package", sys.executable],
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


# Our tools come from the set-up (and CMake and Ninja from the system), so the
# build environment needs nothing from the package index.
def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _scikit_build().prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    backend = _scikit_build()
    with tempfile.TemporaryDirectory(prefix="tavolin-wheel-") as plain:
        name = backend.build_wheel(plain, _with_dependency_cache(config_settings), metadata_directory)
        return _repair(Path(plain) / name, wheel_directory)
