import pytest

import _tavolin


@pytest.fixture
def tav():
    return _tavolin
