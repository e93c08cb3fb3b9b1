import os
import shutil
import tempfile

import pytest

import _tavolin

# Every cache the engine falls back to lives below a temporary folder for the
# whole session (child processes inherit it), never in the user's own cache.
_CACHE_HOME = tempfile.mkdtemp(prefix="tavolin-test-cache-")
os.environ["XDG_CACHE_HOME"] = _CACHE_HOME
os.environ["LOCALAPPDATA"] = _CACHE_HOME


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(_CACHE_HOME, ignore_errors=True)


@pytest.fixture
def tav():
    return _tavolin
