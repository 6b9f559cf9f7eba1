#!/bin/sh
# arm64: cross build with Debian's cross toolchain, unit tests under
# qemu-user, and the arm64 package. libace-dev and libpqxx-dev cannot be
# installed for arm64 beside their amd64 copies, so the arm64 libraries and
# headers come from a root of their own (debootstrap, cached in
# build-arm64/root); the host's package setup is not changed.
#
# Usage (as root): scripts/arm64-build.sh [extra ctest arguments]
# SOREL_ARM64_TESTS=unit runs the unit tests only, =none no tests.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/build-arm64"
root="$work/root"
build="$work/build"
mirror=${SOREL_INSTALL_MIRROR:-http://deb.debian.org/debian}
jobs=${SOREL_JOBS:-$(nproc 2>/dev/null || echo 2)}
start=$(date +%s)
say() { echo "arm64-build: $*"; }
fail() { echo "arm64-build: FAILED: $*" >&2; exit 1; }
mkdir -p "$work"

# ---- host tools
"$top/scripts/install-deps.sh"
need=""
for p in crossbuild-essential-arm64 qemu-user-static debootstrap; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $need >/dev/null
fi

# ---- the arm64 root: the packages are fetched by debootstrap (first stage
# only, nothing runs in it) and unpacked; that is all a sysroot needs.
pkgs="libace-dev libpaho-mqtt-dev libpqxx-dev libjsoncpp-dev libssl-dev libmicrohttpd-dev libgtest-dev libgmock-dev
libstdc++-12-dev libc6-dev"
if [ ! -e "$root/.sorel-unpacked" ]; then
    say "debootstrap arm64 root in $root"
    rm -rf "$root"
    debootstrap --foreign --arch=arm64 --variant=minbase --include="$(echo $pkgs | tr ' ' ',')" \
        bookworm "$root" "$mirror" > "$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log"; exit 1; }
    for deb in "$root"/var/cache/apt/archives/*.deb; do
        dpkg-deb -x "$deb" "$root"
    done
    touch "$root/.sorel-unpacked"
fi
t_root=$(date +%s)

# ---- cross build
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-linux-gnu.cmake" -DSOREL_ARM64_ROOT="$root" >/dev/null
cmake --build "$build" -j "$jobs"
t_build=$(date +%s)
file "$build/src/SorelMarlo" | grep -q 'ARM aarch64' || { say "not an arm64 program"; exit 1; }
say "SorelMarlo -v under qemu: $(qemu-aarch64-static -L "$root" "$build/src/SorelMarlo" -v)"
say "SorelPellin -v under qemu: $(qemu-aarch64-static -L "$root" "$build/src/pellin/SorelPellin" -v)"

# ---- the package. dpkg-shlibdeps derives the dependencies from the arm64
# libraries' symbols files; the root has no dpkg database of its own (nothing
# was configured in it), so the package of each library the programs load is
# found among the fetched ones and handed to it as an unpacked package tree
# (-S), which it searches before the system.
needed=$(for p in "$build/src/SorelMarlo" "$build/src/pellin/SorelPellin"; do
    readelf -d "$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; done | sort -u)
trees="$work/shlibs-trees"
if [ ! -e "$trees/.done" ] || [ "$(cat "$trees/.done")" != "$(echo $needed)" ]; then
    rm -rf "$trees"; mkdir -p "$trees"
    for deb in "$root"/var/cache/apt/archives/*_arm64.deb; do
        pkg=$(dpkg-deb -f "$deb" Package)
        dpkg-deb -c "$deb" | awk -v pkg="$pkg" -v deb="$deb" \
            '$6 ~ /^\.\/(usr\/)?lib\/aarch64-linux-gnu\/[^\/]+$/ { n = split($6, p, "/"); print p[n], pkg, deb }' 
    done > "$work/lib-owners.txt"
    for lib in $needed; do
        line=$(grep -m1 "^$lib " "$work/lib-owners.txt") || fail "no fetched arm64 package holds $lib"
        owner=$(echo "$line" | cut -d' ' -f2)
        [ -d "$trees/$owner" ] && continue
        dpkg-deb -x "$(echo "$line" | cut -d' ' -f3)" "$trees/$owner"
        dpkg-deb -e "$(echo "$line" | cut -d' ' -f3)" "$trees/$owner/DEBIAN"
    done
    echo $needed > "$trees/.done"
fi
wrap="$work/shlibdeps-wrapper"
mkdir -p "$wrap"
{
    echo '#!/bin/sh'
    echo 'export DEB_HOST_ARCH=arm64'
    printf 'exec /usr/bin/dpkg-shlibdeps'
    for t in "$trees"/*/; do printf ' -S%s' "${t%/}"; done
    echo ' "$@"'
} > "$wrap/dpkg-shlibdeps"
chmod +x "$wrap/dpkg-shlibdeps"
(cd "$build" && rm -f ./*.deb && PATH="$wrap:$PATH" cpack -G DEB >/dev/null)
deb=$(ls "$build"/sorel-gateway_*_arm64.deb)
say "package $(basename "$deb"), $(stat -c %s "$deb") bytes"
depends=$(dpkg-deb -f "$deb" Depends)
say "depends: $depends"
# Every library the programs load is a dependency.
for lib in $needed; do
    owner=$(grep -m1 "^$lib " "$work/lib-owners.txt" | cut -d' ' -f2)
    echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$owner" ||
        fail "the programs need $lib of $owner, which Depends lacks"
done
# The packaged (stripped) programs run too.
rm -rf "$work/pkg" && dpkg-deb -x "$deb" "$work/pkg"
for p in SorelMarlo SorelPellin; do
    say "packaged $p -v under qemu: $(qemu-aarch64-static -L "$root" "$work/pkg/usr/sbin/$p" -v)"
done
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; exit 1; }
    say "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"
fi

# ---- tests under emulation: each test program runs through qemu-user
# (CMAKE_CROSSCOMPILING_EMULATOR), and so do the daemons the integration
# tests start (SOREL_TEST_EMULATOR). Cases that execute an arm64 program
# themselves (label exec-self) need the kernel's binfmt_misc to know qemu;
# this script does not register it (that is machine-wide), and leaves them out
# without it. Cases that check the daemon's own time limits (label
# native-speed: the crash path) are left out always: an emulated daemon on a
# loaded host misses limits that hold on a gateway.
status=0
if [ "${SOREL_ARM64_TESTS:-all}" != none ]; then
    export SOREL_TEST_EMULATOR="qemu-aarch64-static -L $root"
    # Emulated programs are several times slower: the tests wait longer.
    export SOREL_TEST_TIME_SCALE=${SOREL_TEST_TIME_SCALE:-4}
    exclude=native-speed
    if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
        exclude='exec-self|native-speed'
        say "no binfmt_misc entry for arm64: leaving out the labels exec-self and native-speed"
    fi
    labels=
    [ "${SOREL_ARM64_TESTS:-all}" = unit ] && labels="-L unit"
    (cd "$build" && ctest -j "$jobs" $labels -LE "^($exclude)\$" --output-on-failure --timeout 600 "$@") ||
        status=$?
fi
t_test=$(date +%s)
say "root $((t_root - start)) s, build $((t_build - t_root)) s, tests $((t_test - t_build)) s, total $((t_test - start)) s"
exit $status
