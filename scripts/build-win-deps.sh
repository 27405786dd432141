#!/usr/bin/env bash
# Cross-builds the static Windows x64 libraries the Windows programs link
# against, from Debian's own source packages, into a cache prefix outside the
# checkout:
#
#   ${QV_CACHE:-$HOME/.cache/quorvelin}/win-deps/<key>/{include,lib,versions.txt}
#
# <key> is a digest of the exact Debian source versions (plus RECIPE_REV), so
# a new Debian revision, or a change to a recipe here, lands in a new prefix
# and never mixes with an old build.
#
# The prefix path is the last line on stdout; everything else goes to stderr:
#
#   prefix=$(scripts/build-win-deps.sh | tail -n1)
#
# zlib is not built: libz-mingw-w64-dev provides it in /usr/x86_64-w64-mingw32.
# googletest is not built either: the project builds /usr/src/googletest.
#
# Consumers must compile with -DLZMA_API_STATIC and -DUTF8PROC_STATIC: both
# headers otherwise declare their functions dllimport. (bzlib.h includes
# <windows.h> on Windows; keep it out of widely included headers.)
set -euo pipefail
shopt -s inherit_errexit

# Bump when a recipe below changes the produced files, so caches rebuild.
RECIPE_REV=3

# Debian source package names (zstd's is libzstd).
PACKAGES=(libzstd bzip2 lz4 xz-utils brotli utf8proc libdeflate)

HOST=x86_64-w64-mingw32
CC_WIN=${HOST}-gcc-posix
AR_WIN=${HOST}-ar
RANLIB_WIN=${HOST}-ranlib
OPT_CFLAGS="-O2"
JOBS=$(nproc)

SRC_LIST=/etc/apt/sources.list.d/quorvelin-src.sources

# Keep stdout for the final path only: callers take the last line.
exec 3>&1 1>&2

log() { printf 'build-win-deps: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "need root (or sudo) to run: $*"
    fi
}

for tool in "$CC_WIN" "$AR_WIN" "$RANLIB_WIN" make cmake dpkg-source apt-get flock sha256sum; do
    command -v "$tool" >/dev/null 2>&1 || die "missing tool: $tool"
done

# --- deb-src entry --------------------------------------------------------

codename() {
    local c=""
    if [[ -r /etc/os-release ]]; then
        # shellcheck source=/dev/null
        c=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
    fi
    [[ -n $c ]] || die "cannot tell the Debian codename from /etc/os-release"
    printf '%s' "$c"
}

# Turns the machine's deb822 stanzas for the main suites (<codename> and
# <codename>-updates) into deb-src ones.
# The security archive is left out on purpose: it does not serve the source
# files apt lists for it, so with it present `apt-get source` picks versions
# it cannot download.
src_stanza_from_deb822() {
    local file=$1 code=$2
    awk -v code="$code" '
        function flush(   i, suites, n, ok, types, isdeb) {
            if (nf == 0) return
            n = split(val["suites"], suites, /[ \t]+/)
            ok = 0
            for (i = 1; i <= n; i++) if (suites[i] == code || suites[i] == code "-updates") ok = 1
            for (i = 1; i <= n; i++) if (suites[i] ~ /-security$/) ok = 0
            isdeb = 0
            split(val["types"], types, /[ \t]+/)
            for (i in types) if (types[i] == "deb") isdeb = 1
            if (tolower(val["enabled"]) == "no") ok = 0
            if (ok && isdeb) {
                if (done) print ""
                print "Types: deb-src"
                print "URIs: " val["uris"]
                print "Suites: " val["suites"]
                print "Components: " val["components"]
                if (val["signed-by"] != "") print "Signed-By:" raw["signed-by"]
                done = 1
            }
            delete val; delete raw; nf = 0; last = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ {
            # continuation line (e.g. an inline key in Signed-By)
            if (last != "") { raw[last] = raw[last] "\n" $0; val[last] = val[last] " " $0 }
            next
        }
        {
            i = index($0, ":")
            if (i == 0) next
            key = tolower(substr($0, 1, i - 1))
            rest = substr($0, i + 1)
            raw[key] = rest
            v = rest; sub(/^[ \t]+/, "", v); sub(/[ \t]+$/, "", v)
            val[key] = v; last = key; nf++
        }
        END { flush(); if (!done) exit 1 }
    ' "$file"
}

# Same for a classic one-line sources.list, written out as deb822.
src_stanza_from_list() {
    local file=$1 code=$2
    awk -v code="$code" '
        /^[ \t]*deb[ \t]/ {
            line = $0
            signed = ""
            if (match(line, /\[[^]]*\]/)) {
                opts = substr(line, RSTART + 1, RLENGTH - 2)
                line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
                n = split(opts, o, /[ \t]+/)
                for (i = 1; i <= n; i++)
                    if (o[i] ~ /^signed-by=/) { signed = o[i]; sub(/^signed-by=/, "", signed) }
            }
            n = split(line, f, /[ \t]+/)
            # f[1] may be empty when the line is indented
            j = (f[1] == "") ? 2 : 1
            uri = f[j + 1]; suite = f[j + 2]
            if (suite != code && suite != code "-updates") next
            comps = ""
            for (i = j + 3; i <= n; i++) if (f[i] != "") comps = comps (comps == "" ? "" : " ") f[i]
            key = uri SUBSEP comps SUBSEP signed
            if (!(key in suites)) { order[++cnt] = key; suites[key] = suite }
            else if ((" " suites[key] " ") !~ (" " suite " ")) suites[key] = suites[key] " " suite
        }
        END {
            if (cnt == 0) exit 1
            for (c = 1; c <= cnt; c++) {
                split(order[c], k, SUBSEP)
                if (c > 1) print ""
                print "Types: deb-src"
                print "URIs: " k[1]
                print "Suites: " suites[order[c]]
                print "Components: " k[2]
                if (k[3] != "") print "Signed-By: " k[3]
            }
        }
    ' "$file"
}

ensure_deb_src() {
    local code stanza
    code=$(codename)
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        stanza=$(src_stanza_from_deb822 /etc/apt/sources.list.d/debian.sources "$code") ||
            die "no stanza for suite $code in /etc/apt/sources.list.d/debian.sources"
    elif [[ -f /etc/apt/sources.list ]]; then
        stanza=$(src_stanza_from_list /etc/apt/sources.list "$code") ||
            die "no deb line for suite $code in /etc/apt/sources.list"
    else
        die "no apt source file to derive a deb-src entry from"
    fi
    stanza="# Written by quorvelin scripts/build-win-deps.sh from the main Debian entry.
$stanza"
    if [[ ! -f $SRC_LIST ]] || [[ $(cat "$SRC_LIST") != "$stanza" ]]; then
        log "writing $SRC_LIST"
        printf '%s\n' "$stanza" | as_root tee "$SRC_LIST" >/dev/null
        return 1   # tells the caller the lists are stale
    fi
    return 0
}

apt_update() {
    log "apt-get update"
    as_root apt-get update -qq >&2 || die "apt-get update failed"
}

# Highest source version apt knows for a package (main suites only).
src_version() {
    local pkg=$1 best="" v
    while read -r v; do
        if [[ -z $best ]] || dpkg --compare-versions "$v" gt "$best"; then
            best=$v
        fi
    done < <(apt-cache showsrc --only-source "$pkg" 2>/dev/null | sed -n 's/^Version: //p')
    printf '%s' "$best"
}

declare -A VERSION
resolve_versions() {
    local pkg
    for pkg in "${PACKAGES[@]}"; do
        VERSION[$pkg]=$(src_version "$pkg")
        [[ -n ${VERSION[$pkg]} ]] || return 1
    done
}

# QV_APT_UPDATE=1 refreshes apt's lists first, to pick up a new Debian
# revision on a machine whose lists are old.
updated=no
if ! ensure_deb_src || [[ ${QV_APT_UPDATE:-0} == 1 ]]; then
    apt_update
    updated=yes
fi
if ! resolve_versions; then
    # the deb-src entry is there but its lists were never fetched
    if [[ $updated == yes ]] || ! { apt_update && resolve_versions; }; then
        die "apt knows no source version for one of: ${PACKAGES[*]}"
    fi
fi

version_lines() {
    local pkg
    for pkg in "${PACKAGES[@]}"; do printf '%s %s\n' "$pkg" "${VERSION[$pkg]}"; done
}

KEY="r${RECIPE_REV}-$( { echo "recipe $RECIPE_REV"; version_lines; } | sha256sum | cut -c1-16)"
CACHE=${QV_CACHE:-$HOME/.cache/quorvelin}
ROOT=$CACHE/win-deps
PREFIX=$ROOT/$KEY
STAMP=$PREFIX/.complete

if [[ -f $STAMP ]]; then
    printf '%s\n' "$PREFIX" >&3
    exit 0
fi

mkdir -p "$ROOT"
# Two builds at once (parallel CI jobs) would race on the same prefix.
exec 9>"$ROOT/.lock"
flock 9
if [[ -f $STAMP ]]; then
    printf '%s\n' "$PREFIX" >&3
    exit 0
fi
# Holding the lock, any build directory left is from a killed run.
rm -rf "$ROOT"/.build-*

log "building into $PREFIX"
version_lines | sed 's/^/  /' >&2

WORK=$(mktemp -d "$ROOT/.build-$KEY.XXXXXX")
STAGE=$WORK/prefix
mkdir -p "$STAGE/include" "$STAGE/lib"
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

declare -A SRC
fetch() {
    local pkg=$1 dir
    dir=$WORK/src-$pkg
    mkdir -p "$dir"
    # --only-source: several names are also binary packages whose (security)
    # version differs from the source version asked for.
    (cd "$dir" && apt-get source -qq --only-source "$pkg=${VERSION[$pkg]}") || return 1
    # the only directory in there is the unpacked, patched tree
    SRC[$pkg]=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -print -quit)
    [[ -n ${SRC[$pkg]} ]]
}

build_zstd() {
    local src
    src=${SRC[libzstd]}
    # TARGET_SYSTEM=Windows_NT makes the lib Makefile use Windows naming and
    # threads; ZSTD_MULTITHREAD comes from the -mt target.
    make -C "$src/lib" -j"$JOBS" libzstd.a-mt \
        TARGET_SYSTEM=Windows_NT CC="$CC_WIN" AR="$AR_WIN" \
        CFLAGS="$OPT_CFLAGS" >&2
    install -m644 "$src/lib/libzstd.a" "$STAGE/lib/libzstd.a"
    install -m644 "$src/lib/zstd.h" "$src/lib/zstd_errors.h" "$src/lib/zdict.h" "$STAGE/include/"
}

build_bzip2() {
    local src
    src=${SRC[bzip2]}
    make -C "$src" -j"$JOBS" libbz2.a \
        CC="$CC_WIN" AR="$AR_WIN" RANLIB="$RANLIB_WIN" \
        CFLAGS="$OPT_CFLAGS -D_FILE_OFFSET_BITS=64" >&2
    install -m644 "$src/libbz2.a" "$STAGE/lib/libbz2.a"
    install -m644 "$src/bzlib.h" "$STAGE/include/"
}

build_lz4() {
    local src
    src=${SRC[lz4]}
    make -C "$src/lib" -j"$JOBS" liblz4.a \
        CC="$CC_WIN" AR="$AR_WIN" CFLAGS="$OPT_CFLAGS" >&2
    install -m644 "$src/lib/liblz4.a" "$STAGE/lib/liblz4.a"
    install -m644 "$src/lib/lz4.h" "$src/lib/lz4hc.h" "$src/lib/lz4frame.h" "$STAGE/include/"
    if [[ -f $src/lib/lz4frame_static.h ]]; then
        install -m644 "$src/lib/lz4frame_static.h" "$STAGE/include/"
    fi
}

build_xz() {
    local src
    src=${SRC[xz-utils]}
    [[ -x $src/configure ]] || die "xz-utils source has no configure script"
    (
        cd "$src"
        # The release tarball ships configure, and Debian's patches leave the
        # build system alone, so no autotools are needed. Should a future
        # revision patch Makefile.am or configure.ac, make will ask for
        # automake and fail loudly rather than build from stale files.
        ./configure --disable-dependency-tracking --host="$HOST" --prefix="$WORK/xz-install" \
            CC="$CC_WIN" AR="$AR_WIN" RANLIB="$RANLIB_WIN" CFLAGS="$OPT_CFLAGS" \
            --disable-shared --enable-static \
            --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo \
            --disable-lzma-links --disable-scripts --disable-doc --disable-nls >&2
        make -C src/liblzma -j"$JOBS" >&2
        make -C src/liblzma install >&2
    )
    install -m644 "$WORK/xz-install/lib/liblzma.a" "$STAGE/lib/liblzma.a"
    cp -R "$WORK/xz-install/include/." "$STAGE/include/"
}

build_brotli() {
    local src build gen=() a name
    src=${SRC[brotli]}
    build=$WORK/brotli-build
    if command -v ninja >/dev/null 2>&1; then gen=(-G Ninja); fi
    cmake -S "$src" -B "$build" "${gen[@]}" \
        -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_C_COMPILER="$CC_WIN" \
        -DCMAKE_AR="$(command -v "$AR_WIN")" \
        -DCMAKE_RANLIB="$(command -v "$RANLIB_WIN")" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="$OPT_CFLAGS -DNDEBUG" \
        -DBUILD_SHARED_LIBS=OFF \
        -DBROTLI_DISABLE_TESTS=ON >&2
    cmake --build "$build" -j"$JOBS" >&2
    # Older releases name the static libs lib<name>-static.a and build the
    # DLLs regardless; newer ones honour BUILD_SHARED_LIBS. Normalise.
    while IFS= read -r a; do
        name=$(basename "$a")
        name=${name%.a}
        name=${name%-static}
        case $name in
            libbrotlicommon | libbrotlidec | libbrotlienc)
                install -m644 "$a" "$STAGE/lib/$name.a" ;;
        esac
    done < <(find "$build" -name 'libbrotli*.a' ! -name '*.dll.a')
    for name in libbrotlicommon libbrotlidec libbrotlienc; do
        [[ -f $STAGE/lib/$name.a ]] || die "brotli build made no $name static library"
    done
    mkdir -p "$STAGE/include/brotli"
    install -m644 "$src"/c/include/brotli/*.h "$STAGE/include/brotli/"
}

build_libdeflate() {
    local src
    src=${SRC[libdeflate]}
    # Its Makefile names the static library for a MinGW compiler
    # libdeflatestatic.lib (an ar archive all the same). The same source
    # version as the native package: ZIP members compressed with it must come
    # out byte for byte as natively.
    make -C "$src" -j"$JOBS" libdeflatestatic.lib \
        CC="$CC_WIN" AR="$AR_WIN" CFLAGS="$OPT_CFLAGS" >&2
    install -m644 "$src/libdeflatestatic.lib" "$STAGE/lib/libdeflate.a"
    install -m644 "$src/libdeflate.h" "$STAGE/include/"
}

build_utf8proc() {
    local src
    src=${SRC[utf8proc]}
    "$CC_WIN" $OPT_CFLAGS -DUTF8PROC_STATIC -c "$src/utf8proc.c" -o "$WORK/utf8proc.o"
    "$AR_WIN" rcs "$STAGE/lib/libutf8proc.a" "$WORK/utf8proc.o"
    install -m644 "$src/utf8proc.h" "$STAGE/include/"
}

# Each build's chatter goes to a log that is shown only when it fails, so a
# CI log keeps the error instead of thousands of compiler lines. The builds
# run side by side: xz's configure alone is a minute of serial shell work.
# QV_VERBOSE=1 runs them one by one with everything shown.
BUILDS=(zstd bzip2 lz4 xz brotli utf8proc libdeflate)

SECONDS=0
log "fetching sources"
if [[ ${QV_VERBOSE:-0} == 1 ]]; then
    for pkg in "${PACKAGES[@]}"; do fetch "$pkg" || die "fetching $pkg failed"; done
else
    for pkg in "${PACKAGES[@]}"; do fetch "$pkg" >>"$WORK/fetch.log" 2>&1 || {
        tail -n 40 "$WORK/fetch.log" >&2
        die "fetching $pkg failed"
    }; done
fi
log "sources fetched (${SECONDS}s)"

if [[ ${QV_VERBOSE:-0} == 1 ]]; then
    for name in "${BUILDS[@]}"; do log "$name ..."; "build_$name"; done
else
    declare -A PID
    # A background job keeps set -e working inside the build; `if ! build`
    # would switch it off and let a failed make pass unnoticed.
    for name in "${BUILDS[@]}"; do
        "build_$name" >"$WORK/$name.log" 2>&1 &
        PID[$name]=$!
    done
    failed=()
    for name in "${BUILDS[@]}"; do
        if wait "${PID[$name]}"; then
            log "$name built (${SECONDS}s)"
        else
            failed+=("$name")
        fi
    done
    for name in "${failed[@]}"; do
        log "---- last lines of the $name build log ----"
        tail -n 60 "$WORK/$name.log" >&2
    done
    [[ ${#failed[@]} -eq 0 ]] || die "failed: ${failed[*]}"
fi

{
    echo "# Debian source packages cross-built for $HOST ($CC_WIN, $OPT_CFLAGS)."
    echo "# The native -dev packages may carry a later (security) revision."
    version_lines
    echo "# not built here, linked from the MinGW sysroot:"
    printf 'libz-mingw-w64-dev %s\n' "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || echo unknown)"
    printf '# compiler: gcc-mingw-w64-x86-64-posix %s\n' "$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null || echo unknown)"
} >"$STAGE/versions.txt"
version_lines >"$STAGE/.complete"

# Publish only a finished prefix, in one rename.
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
log "done in ${SECONDS}s"
printf '%s\n' "$PREFIX" >&3
