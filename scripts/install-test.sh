#!/bin/sh
# Install test: builds the Debian package, checks it with lintian, installs
# it with apt-get into a clean Debian 12 root (debootstrap, cached under
# build-install/), and checks there what an integrator gets: both programs
# run (-v, -h), the configuration is a conffile of mode 0640 that reads clean
# (--check-config) and that an upgrade from the previous version and a
# reinstall keep, the alternate edition's unbound bind state is created once
# and never replaced, the units pass systemd-analyze verify, and a purge
# leaves the state alone. The maintainer scripts act on the units as Debian's
# service conventions want: checked against a stand-in service manager in the
# root that records what it is asked (an upgrade restarts the running
# edition, a removal stops it, nothing is enabled or started on install). The
# host's systemd is not touched.
#
# The previous version is this tree packaged again with a lower version
# (cpack -D CPACK_PACKAGE_VERSION=...), from the build folder of the package.
#
# Usage (as root): scripts/install-test.sh [PACKAGE.deb]
# Needs debootstrap and the Debian archive; SOREL_INSTALL_MIRROR overrides it.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/build-install"
mirror=${SOREL_INSTALL_MIRROR:-http://deb.debian.org/debian}
start=$(date +%s)
mkdir -p "$work"

say() { echo "install-test: $*"; }
fail() { echo "install-test: FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap, chroot)"
"$top/scripts/install-deps.sh"

# ---- the package
if [ $# -gt 0 ]; then
    deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
    build="$work/build"
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOREL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
    (cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
    deb=$(ls "$build"/sorel-gateway_*.deb)
fi
say "package $(basename "$deb"), $(stat -c %s "$deb") bytes"
pkg_build=$(dirname "$deb")
[ -f "$pkg_build/CPackConfig.cmake" ] ||
    fail "no CPackConfig.cmake beside $deb: the package must lie in its build folder (the upgrade test packages it again)"

# The versions this tree gives the programs and the package (set in the top
# CMakeLists.txt only).
version_of() { sed -n "s/^set($1 \([^ )]*\))\$/\1/p" "$top/CMakeLists.txt"; }
marlo_version=$(version_of SOREL_MARLO_VERSION)
pellin_version=$(version_of SOREL_PELLIN_VERSION)
[ -n "$marlo_version" ] && [ -n "$pellin_version" ] || fail "no program versions in $top/CMakeLists.txt"
[ "$(dpkg-deb -f "$deb" Version)" = "$marlo_version-1" ] ||
    fail "package version $(dpkg-deb -f "$deb" Version), not $marlo_version-1"

# The previous version of the same tree, for the upgrade.
prev_version="$marlo_version~prev"
prev_dir="$work/prev"
rm -rf "$prev_dir"
(cd "$pkg_build" && cpack -G DEB -D CPACK_PACKAGE_VERSION="$prev_version" -B "$prev_dir" >"$work/cpack-prev.log" 2>&1) ||
    fail "cpack of the previous version"
prev_deb=$(ls "$prev_dir"/sorel-gateway_*.deb)
[ "$(dpkg-deb -f "$prev_deb" Version)" = "$prev_version-1" ] || fail "previous package version"
dpkg --compare-versions "$prev_version-1" lt "$marlo_version-1" || fail "$prev_version-1 is not older"

lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1 ||
    { cat "$work/lintian.txt"; fail "lintian reports errors"; }
say "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

# ---- every library the programs load is a dependency: each NEEDED entry's
# package here (as dpkg knows it) must be named in Depends
depends=$(dpkg-deb -f "$deb" Depends)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
unpacked=$(mktemp -d "$work/unpacked.XXXXXX")
dpkg-deb -x "$deb" "$unpacked"
for prog in SorelMarlo SorelPellin; do
    for lib in $(readelf -d "$unpacked/usr/sbin/$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        owner=$(dpkg-query -S "*/$multiarch/$lib" 2>/dev/null | sed -n '1s/[:,].*//p')
        [ -n "$owner" ] || { rm -rf "$unpacked"; fail "$prog needs $lib, which no installed package holds"; }
        echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$owner" ||
            { rm -rf "$unpacked"; fail "$prog needs $lib of $owner, which Depends lacks: $depends"; }
    done
done
rm -rf "$unpacked"
say "Depends names the package of every library both programs load: $depends"

# ---- a clean root: debootstrap once, then a fresh copy for every run
cache="$work/bookworm-minbase.tar"
if [ ! -s "$cache" ]; then
    say "debootstrap bookworm (cached in $cache)"
    rm -rf "$work/root-bookworm"
    debootstrap --variant=minbase bookworm "$work/root-bookworm" "$mirror" > "$work/debootstrap.log" 2>&1 ||
        { tail -20 "$work/debootstrap.log"; fail "debootstrap"; }
    tar -C "$work/root-bookworm" -cf "$cache.tmp" . && mv "$cache.tmp" "$cache"
    rm -rf "$work/root-bookworm"
fi
root=$(mktemp -d "$work/root.XXXXXX")
cleanup() {
    for m in dev/pts dev proc; do umount "$root/$m" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT INT TERM
tar -C "$root" -xf "$cache"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
echo "deb $mirror bookworm main" > "$root/etc/apt/sources.list"
cp "$deb" "$prev_deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
pkg=/tmp/$(basename "$deb")
prev_pkg=/tmp/$(basename "$prev_deb")

# ---- a stand-in service manager. The root runs no systemd; the maintainer
# scripts act on units only where /run/systemd/system exists. There, a
# recording systemctl (diverted over the real one, if any) answers that
# sorel-marlo.service runs and that no unit is enabled, and logs each call.
calls=/var/log/fake-systemctl.log
fake_manager_on() {
    in_root dpkg-divert --local --rename --divert /usr/bin/systemctl.real --add /usr/bin/systemctl >/dev/null
    cat > "$root/usr/bin/systemctl" <<'STUB'
#!/bin/sh
echo "$*" >> /var/log/fake-systemctl.log
action=; unit=
for a in "$@"; do
    case $a in -*) ;; *) if [ -z "$action" ]; then action=$a; else unit=$a; fi ;; esac
done
case $action in
    is-active) [ "$unit" = sorel-marlo.service ] && exit 0; exit 3 ;;
    is-enabled) echo disabled; exit 1 ;;
esac
exit 0
STUB
    chmod 0755 "$root/usr/bin/systemctl"
    mkdir -p "$root/run/systemd/system"
    : > "$root$calls"
}
fake_manager_off() {
    rm -f "$root/usr/bin/systemctl"
    rmdir "$root/run/systemd/system" "$root/run/systemd" 2>/dev/null || true
    in_root dpkg-divert --local --rename --remove /usr/bin/systemctl >/dev/null
}
called() { grep -qE -- "$1" "$root$calls"; }
[ ! -e "$root/usr/sbin/policy-rc.d" ] || fail "the root has a policy-rc.d: the scripts' unit actions would be refused"

# ---- install the previous version: apt resolves what dpkg-shlibdeps derived
fake_manager_on
t0=$(date +%s)
in_root apt-get update -qq >/dev/null
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $prev_pkg" \
    > "$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; fail "apt-get install"; }
say "previous version $prev_version installed with its dependencies in $(( $(date +%s) - t0 )) s"
called '^--system daemon-reload$' || fail "install: no daemon-reload"
! called '(^| )(start|restart|stop|enable) .*sorel-' || { cat "$root$calls"; fail "install started, stopped or enabled a unit"; }

cfg=/home/nv/Vela/config/mq_config.json
state=/home/nv/Vela/config/nv_hwconnectstate.json
in_root grep -q '"result" : "0"' $state || fail "no unbound bind state"

# ---- the upgrade to this version keeps a local edit of the conffile and the
# gateway's state, and restarts the edition that runs (only that one)
in_root sh -c "printf '{\"cloud_broker\" : \"ssl://upgrade.example:8883\"}\n' > /etc/sorel-gateway/mq_config.json"
in_root sh -c "printf '{\"result\":\"1\",\"client_id\":\"u1\",\"device_name\":\"d1\"}\n' > $state"
: > "$root$calls"
# No --force-conf* option and no terminal: a conffile question would fail it.
in_root sh -c "DEBIAN_FRONTEND=noninteractive dpkg -i $pkg </dev/null" >> "$work/apt.log" 2>&1 ||
    { tail -20 "$work/apt.log"; fail "upgrade"; }
[ "$(in_root dpkg-query -W -f='${Version}' sorel-gateway)" = "$marlo_version-1" ] || fail "upgrade: version"
in_root grep -q 'upgrade.example' /etc/sorel-gateway/mq_config.json || fail "upgrade replaced the edited configuration"
[ -z "$(ls "$root/etc/sorel-gateway" | grep -v '^mq_config.json$')" ] || fail "upgrade left $(ls "$root/etc/sorel-gateway")"
in_root grep -q '"client_id":"u1"' $state || fail "upgrade replaced the bind state"
called '^--system daemon-reload$' || fail "upgrade: no daemon-reload"
called '^--quiet --system restart sorel-marlo.service$' || { cat "$root$calls"; fail "upgrade did not restart the running edition"; }
! called 'restart.*sorel-pellin' || fail "upgrade restarted the edition that does not run"
! called '(^| )stop ' || fail "upgrade stopped a unit (prerm upgrade)"
fake_manager_off
say "upgrade from $prev_version: conffile and state kept, running edition restarted: ok"

# ---- the programs run
[ "$(in_root /usr/sbin/SorelMarlo -v)" = "SorelMarlo:$marlo_version" ] || fail "SorelMarlo -v"
[ "$(in_root /usr/sbin/SorelPellin -v)" = "SorelPellin:$pellin_version" ] || fail "SorelPellin -v"
in_root /usr/sbin/SorelMarlo -h | grep -q '^Configuration file: /home/nv/Vela/config/mq_config.json$' ||
    fail "SorelMarlo -h"
in_root /usr/sbin/SorelPellin --help | grep -q '^Usage: SorelPellin' || fail "SorelPellin --help"
say "SorelMarlo -v, SorelPellin -v, -h: ok"

# ---- the files an integrator relies on
[ "$(in_root readlink $cfg)" = /etc/sorel-gateway/mq_config.json ] || fail "$cfg is not the conffile's link"
in_root dpkg-query -W -f='${Conffiles}\n' sorel-gateway | grep -q ' /etc/sorel-gateway/mq_config.json ' ||
    fail "mq_config.json is not a conffile"
# The configuration holds passwords: root and its group only. As shipped it
# reads without a problem, through the link, as a start would read it.
mode=$(stat -c %a "$root/etc/sorel-gateway/mq_config.json")
[ "$mode" = 640 ] || fail "/etc/sorel-gateway/mq_config.json has mode $mode, not 640"
out=$(in_root /usr/sbin/SorelMarlo --check-config) || { echo "$out"; fail "SorelMarlo --check-config of the shipped file"; }
[ "$out" = "config file:$cfg: no problems." ] || { echo "$out"; fail "SorelMarlo --check-config says more than no problems"; }
for d in settings operations cloud-interface; do
    [ -e "$root/usr/share/doc/sorel-gateway/$d.md.gz" ] || fail "no $d document"
done
[ -e "$root/lib/systemd/system/sorel-marlo.service" ] && [ -e "$root/lib/systemd/system/sorel-pellin.service" ] ||
    fail "units missing"
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/sorel-marlo.service" ] || fail "unit enabled by the package"

# A reinstall (an upgrade to the same files) keeps local edits and the
# gateway's bind state.
in_root sh -c "printf '{\"cloud_broker\" : \"ssl://cloud.example:8883\"}\n' > /etc/sorel-gateway/mq_config.json"
in_root sh -c "printf '{\"result\":\"1\",\"client_id\":\"c1\",\"device_name\":\"d1\"}\n' > $state"
in_root sh -c "DEBIAN_FRONTEND=noninteractive dpkg -i --force-confold $pkg" >> "$work/apt.log" 2>&1 ||
    fail "reinstall"
in_root grep -q 'cloud.example' /etc/sorel-gateway/mq_config.json || fail "reinstall replaced the edited configuration"
in_root grep -q '"client_id":"c1"' $state || fail "reinstall replaced the bind state"
say "conffile (mode 0640, --check-config clean), bind state, reinstall keeps both: ok"

# ---- the units, where they are installed. The files a unit names exist.
# Without man-db, verify can only complain that it cannot run man for the
# units' man: links (the manual pages are installed); nothing else. With it,
# verify is silent.
units="/lib/systemd/system/sorel-marlo.service /lib/systemd/system/sorel-pellin.service"
for f in $(cat "$root/lib/systemd/system/sorel-marlo.service" "$root/lib/systemd/system/sorel-pellin.service" |
           sed -n 's/^Documentation=//p' | tr ' ' '\n' | sed -n 's/^file://p'); do
    [ -e "$root$f" ] || fail "a unit's Documentation= names $f, which the package does not install"
done
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends systemd" \
    >> "$work/apt.log" 2>&1 || fail "installing systemd-analyze"
out=$(in_root systemd-analyze verify $units 2>&1) && fail "verify without man-db passed: is man installed in the root?"
echo "$out" | grep -v "^sorel-[a-z]*\.service: Command 'man Sorel\(Marlo\|Pellin\)(8)' failed" | grep . &&
    fail "systemd-analyze verify without man-db complains of more than the man lookup"
out=$(in_root systemd-analyze verify --man=no $units 2>&1) || { echo "$out"; fail "systemd-analyze verify --man=no"; }
[ -z "$out" ] || { echo "$out"; fail "systemd-analyze verify --man=no complains"; }
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends man-db" \
    >> "$work/apt.log" 2>&1 || fail "installing man-db"
out=$(in_root systemd-analyze verify $units 2>&1) || { echo "$out"; fail "systemd-analyze verify"; }
[ -z "$out" ] || { echo "$out"; fail "systemd-analyze verify complains"; }
for u in sorel-marlo sorel-pellin; do
    score=$(in_root systemd-analyze security --offline=yes /lib/systemd/system/$u.service 2>&1 |
        sed -n 's/.*Overall exposure level for [^:]*: *//p')
    say "systemd-analyze security $u.service: $score"
done
say "systemd-analyze verify: ok"

# ---- purge: the running edition is stopped, the package's files and the
# link go, the gateway's state stays
fake_manager_on
in_root sh -c "DEBIAN_FRONTEND=noninteractive dpkg --purge sorel-gateway" >> "$work/apt.log" 2>&1 || fail "purge"
called '^stop sorel-marlo.service sorel-pellin.service$' || { cat "$root$calls"; fail "removal did not stop the units"; }
called '^--system daemon-reload$' || fail "purge: no daemon-reload"
fake_manager_off
[ ! -e "$root/usr/sbin/SorelMarlo" ] && [ ! -L "$root$cfg" ] && [ ! -e "$root/etc/sorel-gateway" ] ||
    fail "purge left package files"
[ -e "$root$state" ] || fail "purge removed the bind state"
[ -x "$root/usr/bin/systemctl" ] || fail "the real systemctl was not put back"
say "purge: units stopped, files gone, state kept: ok"

say "passed in $(( $(date +%s) - start )) s"
