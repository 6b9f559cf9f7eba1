#!/bin/sh
# A throwaway PostgreSQL cluster for the tests, on loopback only.
#
#   pg_cluster.sh start DIR   initialise DIR/data, start the server on a free
#                             loopback port, socket in DIR, port in DIR/port
#   pg_cluster.sh stop DIR    stop the server (fast shutdown)
#   pg_cluster.sh pause DIR   stop the server, keeping its data and port
#   pg_cluster.sh resume DIR  start a paused server again on the same port
#
# The superuser is "postgres" whoever runs the script. As root the server runs
# as the postgres account (initdb refuses root); otherwise as the caller.
# Everything the server and the tools print goes to DIR/log and DIR/script.log:
# a background server holding CTest's output pipes would stall the run. When
# the postgres account cannot reach DIR (a checkout under a private folder,
# such as mktemp -d makes), the server's files go to a folder of their own
# under /tmp instead, named in DIR/server; DIR/port stays where it is.
set -u

usage() {
    echo "usage: $0 start|stop|pause|resume DIR" >&2
    exit 2
}

[ $# -eq 2 ] || usage
action=$1
dir=$2

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ] || [ ! -x "$bindir/pg_ctl" ]; then
    echo "pg_cluster: no PostgreSQL server binaries under /usr/lib/postgresql/*/bin" >&2
    exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
    as_pg() { runuser -u postgres -- "$@"; }
else
    as_pg() { "$@"; }
fi

srv=$dir
[ -f "$dir/server" ] && srv=$(cat "$dir/server")

# Prints the tail of the logs so that a failed start explains itself.
explain() {
    echo "pg_cluster: $1" >&2
    for f in "$srv/script.log" "$srv/log"; do
        if [ -f "$f" ]; then
            echo "---- $f" >&2
            tail -n 30 "$f" >&2
        fi
    done
}

stop_cluster() {
    if [ -f "$srv/data/postmaster.pid" ]; then
        as_pg "$bindir/pg_ctl" -w -t 30 -D "$srv/data" stop -m fast \
            </dev/null >>"$srv/script.log" 2>&1
        return $?
    fi
    return 0
}

case "$action" in
start)
    mkdir -p "$dir" || exit 1
    dir=$(cd "$dir" && pwd) || exit 1
    # A cluster left over from an aborted run is stopped and replaced.
    stop_cluster || true
    rm -rf "$dir/data" "$dir/port" "$dir/log"
    [ "$srv" != "$dir" ] && rm -rf "$srv"
    rm -f "$dir/server"
    srv=$dir
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$dir" || exit 1
        chmod 0755 "$dir"
        if ! as_pg sh -c 'cd "$1"' sh "$dir" 2>/dev/null; then
            srv=$(mktemp -d /tmp/sorel-pg-XXXXXX) || exit 1
            chown postgres: "$srv" || exit 1
            echo "$srv" >"$dir/server"
        fi
    fi
    chmod 0755 "$srv"
    : >"$srv/script.log"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$srv/script.log"
    if ! as_pg "$bindir/initdb" -D "$srv/data" -U postgres -A trust --no-sync \
            </dev/null >>"$srv/script.log" 2>&1; then
        explain "initdb failed"
        exit 1
    fi
    # Take a random high port; when another process holds it the start fails
    # and the next candidate is tried.
    tries=0
    while [ $tries -lt 20 ]; do
        tries=$((tries + 1))
        port=$(shuf -i 20000-59999 -n 1)
        if ss -Htln "sport = :$port" 2>/dev/null | grep -q .; then
            continue
        fi
        if as_pg "$bindir/pg_ctl" -w -t 60 -D "$srv/data" \
                -o "-p $port -k $srv -c listen_addresses=127.0.0.1" \
                -l "$srv/log" start </dev/null >>"$srv/script.log" 2>&1; then
            echo "$port" >"$dir/port"
            exit 0
        fi
        stop_cluster || true
    done
    explain "the server did not start"
    exit 1
    ;;
stop)
    [ -d "$dir" ] || exit 0
    if ! stop_cluster; then
        explain "stop failed"
        exit 1
    fi
    rm -f "$dir/port"
    if [ "$srv" != "$dir" ]; then
        rm -rf "$srv"
        rm -f "$dir/server"
    fi
    exit 0
    ;;
pause)
    [ -d "$dir" ] || exit 1
    if ! stop_cluster; then
        explain "stop failed"
        exit 1
    fi
    exit 0
    ;;
resume)
    [ -f "$dir/port" ] || { echo "pg_cluster: $dir was never started" >&2; exit 1; }
    dir=$(cd "$dir" && pwd) || exit 1
    port=$(cat "$dir/port")
    if ! as_pg "$bindir/pg_ctl" -w -t 60 -D "$srv/data" \
            -o "-p $port -k $srv -c listen_addresses=127.0.0.1" \
            -l "$srv/log" start </dev/null >>"$srv/script.log" 2>&1; then
        explain "the server did not start again on port $port"
        exit 1
    fi
    exit 0
    ;;
*)
    usage
    ;;
esac
