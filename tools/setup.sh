#!/usr/bin/env bash
# One idempotent set-up step for a fresh Debian machine: the Debian packages the
# build needs, the pinned archives of deps/deps.lock (fetched once into the
# dependency cache and checked), the grammar library (built once per set of
# grammar lines into the cache), and the Python test tools. With "bench" as
# argument it also installs the reference tokenizers of the benchmark.
# Prints nothing but progress; writes build/deps.env for the Makefile.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
lock="$here/deps/deps.lock"
cache="${TAVOLIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavolin-deps}"
want_bench=${1:-}

debian_packages=(g++ cmake ninja-build git grep curl ca-certificates
  libgtest-dev libtbb-dev libpcre2-dev libicu-dev nlohmann-json3-dev python3-dev)

install_debian_packages() {
  local missing=()
  for p in "${debian_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "setup: installing ${missing[*]}"
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

fetch_archive() {  # id url sha256
  local id=$1 url=$2 sum=$3 dest="$cache/src/$1"
  [ -f "$dest/.ok" ] && [ "$(cat "$dest/.ok")" = "$sum" ] && return
  echo "setup: fetching $id"
  mkdir -p "$cache/dl"
  local file="$cache/dl/$id.tgz"
  curl -fsSL --retry 3 -o "$file.part" "$url"
  echo "$sum  $file.part" | sha256sum -c --status || { echo "setup: checksum mismatch for $id" >&2; rm -f "$file.part"; exit 1; }
  mv "$file.part" "$file"
  rm -rf "$dest" && mkdir -p "$dest"
  tar xzf "$file" -C "$dest" --strip-components=1
  echo "$sum" > "$dest/.ok"
}

# The grammar library is keyed by everything that goes into it: the grammar
# lines, the archives they name, the grammar project and the compiler.
grammar_key() {
  local ids
  ids=$(awk '$1 == "grammar" { print $3 }' "$lock" | sort -u)
  {
    awk '$1 == "grammar"' "$lock"
    for id in $ids; do awk -v id="$id" '$1 == "archive" && $2 == id' "$lock"; done
    cat "$here/tools/grammars/CMakeLists.txt"
    cc --version | head -1
  } | sha256sum | cut -c1-16
}

build_grammars() {  # sets grammars_dir to the directory of libtavolin_grammars.a
  grammars_dir="$cache/grammars-$(grammar_key)"
  [ -f "$grammars_dir/.ok" ] && return
  exec 8>"$cache/grammars.lock"
  flock 8
  if [ ! -f "$grammars_dir/.ok" ]; then
    echo "setup: building the grammar library (once per grammar set)"
    local work
    work=$(mktemp -d "$cache/grammars-build.XXXXXX")
    awk -v src="$cache/src" '$1 == "grammar" {
      entry = ($5 != "") ? $5 : "tree_sitter_" $2
      print $2, src "/" $3 "/" $4, entry }' "$lock" > "$work/grammars.list"
    { cmake -S "$here/tools/grammars" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DGRAMMAR_LIST="$work/grammars.list" && cmake --build "$work/build"; } > "$work/build.log" 2>&1 ||
      { cat "$work/build.log" >&2; echo "setup: the grammar library failed to build" >&2; exit 1; }
    mkdir -p "$work/out"
    cp "$work/build/libtavolin_grammars.a" "$work/grammars.list" "$work/out/"
    rm -rf "$grammars_dir" && mv "$work/out" "$grammars_dir"
    touch "$grammars_dir/.ok"
    rm -rf "$work"
  fi
  flock -u 8
}

install_python_tools() {  # python kind
  local py=$1 kind=$2 reqs
  reqs=$(awk -v k="$kind" '$1 == k { print $2 }' "$lock")
  [ -n "$reqs" ] || return 0
  # shellcheck disable=SC2086
  "$py" -m pip install -q --disable-pip-version-check --root-user-action=ignore $reqs
}

install_debian_packages
mkdir -p "$cache"
exec 9>"$cache/fetch.lock"
flock 9
while read -r kind id url sum; do
  [ "$kind" = archive ] && fetch_archive "$id" "$url" "$sum"
done < <(grep -v '^#' "$lock")
flock -u 9
build_grammars

py=$("$here/tools/find_python.sh")
install_python_tools "$py" python
[ "$want_bench" = bench ] && install_python_tools "$py" bench

mkdir -p "$here/build"
cat > "$here/build/deps.env" <<ENV
PYTHON=$py
DEPS_DIR=$cache/src
GRAMMARS_DIR=$grammars_dir
ENV
