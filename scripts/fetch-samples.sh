#!/usr/bin/env bash
# Fetches the sample archives other projects ship with their test suites
# (Debian source and binary packages) into a cache outside the checkout:
#
#   ${QV_CACHE:-$HOME/.cache/quorvelin}/samples/<name>/
#
# <name> is the source package (libarchive, libmspack: the upstream tree) or
# the binary package (libgcab-tests, memtest86+, ipxe: the unpacked .deb).
# The tests find them through tests/support/samples.h. Safe to run again: a
# package is fetched only when the version apt offers differs from the one
# unpacked (samples/<name>/.version). Needs the deb-src entry that
# scripts/build-win-deps.sh writes, so setup.sh runs that first.
set -euo pipefail

SOURCES=(libarchive libmspack)
BINARIES=(libgcab-tests memtest86+ ipxe)

CACHE=${QV_CACHE:-$HOME/.cache/quorvelin}
ROOT=$CACHE/samples
mkdir -p "$ROOT"
exec 9>"$ROOT/.lock"
flock 9

log() { printf 'fetch-samples: %s\n' "$*" >&2; }

current() { [[ -f $ROOT/$1/.version ]] && [[ $(cat "$ROOT/$1/.version") == "$2" ]]; }

# Replaces samples/<name> with the freshly unpacked tree in one rename.
install_tree() {
    local name=$1 version=$2 tree=$3
    printf '%s\n' "$version" >"$tree/.version"
    rm -rf "$ROOT/$name"
    mv "$tree" "$ROOT/$name"
}

work=$(mktemp -d "$ROOT/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

for pkg in "${SOURCES[@]}"; do
    version=$(apt-cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -V | tail -n1)
    [[ -n $version ]] || { log "apt knows no source for $pkg"; exit 1; }
    current "$pkg" "$version" && continue
    log "fetching $pkg $version"
    d=$work/$pkg
    mkdir -p "$d"
    (cd "$d" && apt-get source -qq --download-only "$pkg=$version" >/dev/null)
    # The upstream tarball holds the test files; Debian's patches do not touch them.
    mkdir "$d/tree"
    tar -xf "$(ls "$d"/*.orig.tar.*[^c] | head -n1)" -C "$d/tree" --strip-components=1
    install_tree "$pkg" "$version" "$d/tree"
done

for pkg in "${BINARIES[@]}"; do
    version=$(apt-cache policy "$pkg" | sed -n 's/^ *Candidate: //p')
    [[ -n $version && $version != "(none)" ]] || { log "apt knows no package $pkg"; exit 1; }
    current "$pkg" "$version" && continue
    log "fetching $pkg $version"
    d=$work/$pkg
    mkdir -p "$d"
    (cd "$d" && apt-get download -qq "$pkg=$version" 2>/dev/null)
    mkdir "$d/tree"
    dpkg-deb -x "$d"/*.deb "$d/tree"
    install_tree "$pkg" "$version" "$d/tree"
done
