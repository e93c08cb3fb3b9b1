"""is_secret_path and sanitize_text as Python sees them."""
import pytest

import _tavolin


@pytest.mark.parametrize("path, secret", [
    ("certs/server.pem", True), ("a\\b\\id_rsa", True), ("x/credentials", True), (".npmrc", True),
    ("id_ed25519.pub", False), (".pem", False), ("src/lib.rs", False), ("", False),
])
def test_is_secret_path(path, secret):
    assert _tavolin.is_secret_path(path) is secret


def test_sanitize_text_replaces_and_reports():
    assert _tavolin.sanitize_text("x AKIA" + "A" * 16 + " y") == ("x [REDACTED:aws_access_key] y", 1,
                                                                  ["aws_access_key"])
    jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N"
    text, count, categories = _tavolin.sanitize_text(f"{jwt} AKIA{'B' * 16} {jwt}")
    assert count == 3 and categories == ["aws_access_key", "jwt"]
    assert "eyJ" not in text


def test_sanitize_text_clean_and_unicode():
    clean = "naïve café 🚀 def f(): pass"
    assert _tavolin.sanitize_text(clean) == (clean, 0, [])
    assert _tavolin.sanitize_text("") == ("", 0, [])


@pytest.mark.parametrize("fn", [_tavolin.is_secret_path, _tavolin.sanitize_text])
def test_argument_errors(fn):
    with pytest.raises(TypeError) as info:
        fn(None)
    assert str(info.value) == "'None' is not an instance of 'str'"
