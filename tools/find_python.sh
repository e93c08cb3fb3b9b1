#!/usr/bin/env bash
# Prints the newest CPython (3.11 or later) that runs and has its C headers.
# Looks on PATH and under pyenv's versions, since pyenv shims hide versions
# that are installed but not selected.
set -u
candidates=()
for minor in 14 13 12 11; do
  for dir in ${PYENV_ROOT:-$HOME/.pyenv}/versions/3.$minor*/bin; do
    [ -x "$dir/python3.$minor" ] && candidates+=("$dir/python3.$minor")
  done
  command -v "python3.$minor" >/dev/null 2>&1 && candidates+=("$(command -v python3.$minor)")
done
candidates+=(/usr/bin/python3)
for py in "${candidates[@]}"; do
  "$py" - <<'PY' 2>/dev/null && { echo "$py"; exit 0; }
import os, sys, sysconfig
ok = sys.version_info >= (3, 11) and os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
sys.exit(0 if ok else 1)
PY
done
echo "no CPython 3.11+ with headers found" >&2
exit 1
