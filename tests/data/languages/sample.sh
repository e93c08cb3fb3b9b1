#!/usr/bin/env bash
set -euo pipefail

log() {
  echo "[$(date +%T)] $*" >&2
}

build() {
  log "building $1"
  make -C "$1"
}

for dir in "$@"; do
  build "$dir"
done
