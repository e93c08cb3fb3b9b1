#!/usr/bin/env bash
# One idempotent set-up step for a fresh Debian machine: the Debian packages the
# build needs, the pinned packages of deps/deps.lock (fetched once into the
# dependency cache with their registries' own clients, npm, cargo and pip, and
# checked), the grammar library (built once per set of grammar lines and patches
# into the cache), and the Python test tools. With "bench" as
# argument it also installs the reference tokenizers of the benchmark, fetches
# its source trees (with npm, pip, cargo, go, mvn and apt-get) and puts its peer
# into a virtual environment of its own. With "package" and an interpreter as
# arguments it also installs the wheel build's tools for that interpreter.
# Prints nothing but progress; writes build/deps.env for the Makefile.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
lock="$here/deps/deps.lock"
cache="${TAVOLIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavolin-deps}"
want_bench=${1:-}

debian_packages=(g++ cmake ninja-build git grep ca-certificates
  libgtest-dev libtbb-dev libpcre2-dev libicu-dev nlohmann-json3-dev python3-dev
  clang-19 libclang-rt-19-dev)
# The registry clients, taken from Debian only when no other install is on PATH.
client_packages=(npm cargo)

install_debian_packages() {
  local missing=()
  for p in "${debian_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  for p in "${client_packages[@]}"; do
    command -v "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  apt_install "${missing[@]}"
}

apt_install() {  # packages...
  [ $# -eq 0 ] && return
  echo "setup: installing $*"
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# The one file a client left in a scratch directory.
only_file() {  # dir
  local files=("$1"/*)
  [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || { echo "setup: expected one file in $1" >&2; exit 1; }
  echo "${files[0]}"
}

npm_fetch() {  # package@version scratch-dir
  (cd "$2" && npm pack --loglevel=error --ignore-scripts "$1" >/dev/null)
}

# The source distribution itself, not a wheel: it carries the package's tests.
pypi_fetch() {  # package==version scratch-dir
  "$py" -m pip download -q --disable-pip-version-check --no-deps --no-binary :all: -d "$2" "$1"
}

# cargo fetches a crate only as a dependency: a scratch manifest asks for it
# exactly, with a private cargo home so the .crate file is easy to find.
crate_fetch() {  # crate version scratch-dir
  local crate=$1 version=$2 out=$3 work
  work=$(mktemp -d "$cache/crate.XXXXXX")
  mkdir -p "$work/pkg/src" && touch "$work/pkg/src/lib.rs"
  printf '[package]\nname = "tavolin-fetch"\nversion = "0.0.0"\nedition = "2021"\npublish = false\n\n[dependencies]\n%s = "=%s"\n' \
    "$crate" "$version" > "$work/pkg/Cargo.toml"
  CARGO_HOME="$cache/cargo-home" CARGO_REGISTRIES_CRATES_IO_PROTOCOL=sparse \
    cargo fetch -q --manifest-path "$work/pkg/Cargo.toml"
  cp "$cache"/cargo-home/registry/cache/*/"$crate-$version.crate" "$out/"
  rm -rf "$work"
}

# The source distribution's built form, for a package whose sources come only in it.
wheel_fetch() {  # package==version scratch-dir
  "$py" -m pip download -q --disable-pip-version-check --no-deps --only-binary :all: -d "$2" "$1"
}

# The module's zip from a private module cache, outside any module.
go_fetch() {  # module@version scratch-dir
  local work zip
  work=$(mktemp -d "$cache/go.XXXXXX")
  zip=$(cd "$work" && GOMODCACHE="$work/mod" GOPATH="$work/path" GOTOOLCHAIN=local GOFLAGS=-modcacherw \
    go mod download -json "$1" | sed -n 's/^[[:space:]]*"Zip": "\(.*\)",$/\1/p')
  cp "$zip" "$2/"
  rm -rf "$work"
}

# One artifact (a sources jar) into a local repository under the cache.
maven_fetch() {  # group:artifact:version:packaging:classifier scratch-dir
  local group artifact version packaging classifier
  IFS=: read -r group artifact version packaging classifier <<< "$1"
  mvn -q -B dependency:get -Dartifact="$1" -Dtransitive=false -Dmaven.repo.local="$cache/m2" >/dev/null
  cp "$cache/m2/${group//.//}/$artifact/$version/$artifact-$version-$classifier.$packaging" "$2/"
}

# The binary package itself (Debian ships many languages' sources in them);
# an old package list is refreshed once.
deb_fetch() {  # package=version scratch-dir
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  (cd "$2" && apt-get download -q "$1" >/dev/null 2>&1) ||
    { $sudo apt-get update -qq && (cd "$2" && apt-get download -q "$1" >/dev/null 2>&1); }
}

unpack() {  # kind file package dest
  local kind=$1 file=$2 package=$3 dest=$4 work
  case $kind in
    wheel|maven) unzip -q "$file" -d "$dest" ;;
    deb) dpkg-deb -x "$file" "$dest" ;;
    go)
      work=$(mktemp -d "$cache/unzip.XXXXXX")
      unzip -q "$file" -d "$work"
      cp -r "$work/$package/." "$dest/"
      rm -rf "$work" ;;
    *) tar xzf "$file" -C "$dest" --strip-components=1 ;;
  esac
}

fetch_package() {  # kind id sha256 spec...
  local kind=$1 id=$2 sum=$3 dest="$cache/src/$2"
  shift 3
  [ -f "$dest/.ok" ] && [ "$(cat "$dest/.ok")" = "$sum" ] && return
  echo "setup: fetching $id"
  local scratch file
  scratch=$(mktemp -d "$cache/fetch.XXXXXX")
  case $kind in
    npm) npm_fetch "$1" "$scratch" ;;
    crate) crate_fetch "$1" "$2" "$scratch" ;;
    pypi) pypi_fetch "$1" "$scratch" ;;
    wheel) wheel_fetch "$1" "$scratch" ;;
    go) go_fetch "$1" "$scratch" ;;
    maven) maven_fetch "$1" "$scratch" ;;
    deb) deb_fetch "$1" "$scratch" ;;
  esac
  file=$(only_file "$scratch")
  echo "$sum  $file" | sha256sum -c --status || { echo "setup: checksum mismatch for $id" >&2; rm -rf "$scratch"; exit 1; }
  rm -rf "$dest" && mkdir -p "$dest"
  unpack "$kind" "$file" "$1" "$dest"
  rm -rf "$scratch"
  echo "$sum" > "$dest/.ok"
}

patches="$here/tools/grammars/patches"

# The grammar library is keyed by everything that goes into it: the grammar
# lines, the packages they name, the patches, the grammar project and the compiler.
grammar_key() {
  local ids
  ids=$(awk '$1 == "grammar" { print $3 }' "$lock" | sort -u)
  {
    awk '$1 == "grammar"' "$lock"
    for id in $ids; do awk -v id="$id" '($1 == "npm" || $1 == "crate") && $2 == id' "$lock"; done
    for patch in "$patches"/*.patch; do [ -f "$patch" ] && { echo "${patch##*/}"; cat "$patch"; }; done
    cat "$here/tools/grammars/CMakeLists.txt"
    cc --version | head -1
  } | sha256sum | cut -c1-16
}

# A patched grammar is built from a copy, so the unpacked package stays as fetched.
patched_sources() {  # work dir; prints "<id> <source root>" for every grammar package
  local work=$1 id patch
  for id in $(awk '$1 == "grammar" { print $3 }' "$lock" | sort -u); do
    patch="$patches/$id.patch"
    if [ -f "$patch" ]; then
      cp -r "$cache/src/$id" "$work/src-$id"
      GIT_CEILING_DIRECTORIES="$work" git -C "$work/src-$id" apply -p1 "$patch" ||
        { echo "setup: $patch does not apply" >&2; exit 1; }
      echo "$id $work/src-$id"
    else
      echo "$id $cache/src/$id"
    fi
  done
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
    patched_sources "$work" > "$work/sources.list"
    awk 'NR == FNR { root[$1] = $2; next }
      $1 == "grammar" {
        entry = ($5 != "") ? $5 : "tree_sitter_" $2
        print $2, root[$3] "/" $4, entry }' "$work/sources.list" "$lock" > "$work/grammars.list"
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

# pip downloads the requirement's own distribution file for this interpreter
# (kept per interpreter); it must carry one of the pinned sums before it is installed.
checked_python_file() {  # python requirement sha256...; prints the file
  local py=$1 req=$2 dir file sum
  dir="$cache/pip/$("$py" -c 'import sys; print(sys.implementation.cache_tag)')/$req"
  shift 2
  if ! ls "$dir"/* >/dev/null 2>&1; then
    echo "setup: fetching $req" >&2
    mkdir -p "$dir"
    "$py" -m pip download -q --disable-pip-version-check --no-deps -d "$dir" "$req" >&2
  fi
  file=$(only_file "$dir")
  sum=$(sha256sum "$file" | cut -d' ' -f1)
  [[ " $* " == *" $sum "* ]] || { echo "setup: checksum mismatch for $req (${file##*/})" >&2; rm -rf "$dir"; exit 1; }
  echo "$file"
}

install_python_tool() {  # python requirement sha256...
  local py=$1 file
  file=$(checked_python_file "$@")
  "$py" -m pip install -q --disable-pip-version-check --root-user-action=ignore "$file"
}

# The wheel build's tools, checked like the Python tools, go into a directory of
# their own (pip's isolated build environment does not see the interpreter's
# site-packages); one directory per interpreter and set of package lines.
install_package_tools() {  # python; sets package_tools
  local py=$1 line file files=()
  package_tools="$cache/package-tools/$("$py" -c 'import sys; print(sys.implementation.cache_tag)')-$(
    awk '$1 == "package"' "$lock" | sha256sum | cut -c1-16)"
  [ -f "$package_tools/.ok" ] && return
  while read -r -a line; do
    file=$(checked_python_file "$py" "${line[@]:1}")
    files+=("$file")
  done < <(awk '$1 == "package"' "$lock")
  echo "setup: installing the wheel build's tools into $package_tools"
  rm -rf "$package_tools"
  "$py" -m pip install -q --disable-pip-version-check --root-user-action=ignore --target "$package_tools" "${files[@]}"
  touch "$package_tools/.ok"
}

install_python_tools() {  # python kind
  local py=$1 kind=$2 line
  while read -r -a line; do
    install_python_tool "$py" "${line[@]:1}"
  done < <(awk -v k="$kind" '$1 == k' "$lock")
}

# The peer needs an older interpreter than the build's: the newest CPython 3.10 to 3.12.
peer_python() {
  local minor dir
  for minor in 12 11 10; do
    for dir in ${PYENV_ROOT:-$HOME/.pyenv}/versions/3.$minor*/bin; do
      [ -x "$dir/python3.$minor" ] && { echo "$dir/python3.$minor"; return 0; }
    done
    command -v "python3.$minor" && return 0
  done
  return 1
}

# The benchmark's peer, with the dependencies it pins, in a virtual environment
# under the cache; a peer that cannot be had leaves the rest of the benchmark running.
install_bench_peer() {  # requirement sha256
  local req=$1 sum=$2 peer venv="$cache/bench-peer"
  [ -f "$venv/.ok" ] && [ "$(cat "$venv/.ok")" = "$req $sum" ] && return 0
  peer=$(peer_python) || { echo "setup: no CPython 3.10 to 3.12 for $req; the benchmark runs without it"; return 0; }
  echo "setup: installing $req into $venv"
  rm -rf "$venv"
  if "$peer" -m venv "$venv" && (install_python_tool "$venv/bin/python" "$req" "$sum"); then
    echo "$req $sum" > "$venv/.ok"
  else
    echo "setup: $req did not install; the benchmark runs without it"
  fi
}

# The polyglot repository's clients, taken from Debian when none is on PATH.
install_bench_clients() {
  local missing=() pair
  for pair in go:golang-go mvn:maven unzip:unzip; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
  done
  apt_install "${missing[@]}"
}

install_bench() {
  local kind id a b c d
  install_python_tools "$py" bench
  install_bench_clients
  while read -r kind id a b c d; do
    case $kind in
      bench-tree|polyglot-tree)
        if [ "$a" = crate ]; then fetch_package crate "$id" "$c" "${b%@*}" "${b#*@}"
        else fetch_package "$a" "$id" "$c" "$b"; fi ;;
      bench-peer) install_bench_peer "$id" "$a" ;;
    esac
  done < <(grep -v '^#' "$lock")
  local peer_python=""
  [ -f "$cache/bench-peer/.ok" ] && peer_python="$cache/bench-peer/bin/python"
  mkdir -p "$here/build"
  printf 'BENCH_SOURCES=%s\nPEER_PYTHON=%s\n' "$cache/src" "$peer_python" > "$here/build/bench.env"
}

install_debian_packages
mkdir -p "$cache"
exec 9>"$cache/fetch.lock"
flock 9
while read -r kind id a b c; do
  case $kind in
    npm) fetch_package npm "$id" "$b" "$a" ;;
    crate) fetch_package crate "$id" "$c" "$a" "$b" ;;
  esac
done < <(grep -v '^#' "$lock")
flock -u 9
build_grammars

py=$("$here/tools/find_python.sh")
flock 9
install_python_tools "$py" python
[ "$want_bench" = bench ] && install_bench
package_tools=""
[ "$want_bench" = package ] && install_package_tools "${2:?setup: package takes the interpreter that builds the wheel}"
flock -u 9

mkdir -p "$here/build"
cat > "$here/build/deps.env" <<ENV
PYTHON=$py
DEPS_DIR=$cache/src
GRAMMARS_DIR=$grammars_dir
PACKAGE_TOOLS=$package_tools
ENV
