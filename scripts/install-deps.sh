#!/bin/sh
# Installs the Debian packages the build, the tests, the fuzz targets, the
# package build and its install test, and the demo need (libFuzzer's runtime
# is only recommended by clang, hence named; cpack needs file and
# dpkg-shlibdeps from dpkg-dev, the install test debootstrap and lintian, the
# manual-page check man-db).
# Quick when everything is there already; run as root (or with sudo).
set -eu

PACKAGES="g++ cmake ninja-build pkg-config make
libace-dev libpaho-mqtt-dev libpqxx-dev libjsoncpp-dev libssl-dev libmicrohttpd-dev
libgtest-dev libgmock-dev libbenchmark-dev
mosquitto mosquitto-clients postgresql python3 python3-psycopg2 openssl procps
iputils-ping systemd
clang libclang-rt-14-dev
file dpkg-dev debootstrap lintian
man-db"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
echo "installing:$missing" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
# The packaged services are not needed: tests and the demo start their own
# on loopback ports.
if command -v systemctl >/dev/null 2>&1; then
    $SUDO systemctl disable --now mosquitto postgresql >/dev/null 2>&1 || true
fi
