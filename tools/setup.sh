#!/usr/bin/env bash
# One idempotent set-up step for a fresh Debian machine: the Debian packages the
# build needs, the pinned archives of deps/deps.lock (fetched once into the
# dependency cache and checked), and the Python test tools. With "bench" as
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

install_python_tools() {  # python kind
  local py=$1 kind=$2 reqs
  reqs=$(awk -v k="$kind" '$1 == k { print $2 }' "$lock")
  [ -n "$reqs" ] || return 0
  # shellcheck disable=SC2086
  "$py" -m pip install -q --disable-pip-version-check --root-user-action=ignore $reqs
}

install_debian_packages
while read -r kind id url sum; do
  [ "$kind" = archive ] && fetch_archive "$id" "$url" "$sum"
done < <(grep -v '^#' "$lock")

py=$("$here/tools/find_python.sh")
install_python_tools "$py" python
[ "$want_bench" = bench ] && install_python_tools "$py" bench

mkdir -p "$here/build"
cat > "$here/build/deps.env" <<ENV
PYTHON=$py
DEPS_DIR=$cache/src
ENV
