#!/bin/sh
# The gateway's main job on its embedded defaults, with stand-ins for the
# outside world, all on loopback: a local mosquitto broker (the cloud side),
# the hub simulator with the sample home (kept in a throwaway PostgreSQL
# cluster, as the hub keeps it), and SorelMarlo in a temporary root.
#
#   scripts/demo.sh              run the tour, then keep running until Ctrl-C
#   scripts/demo.sh --once       run the tour and stop (used by the test suite)
#   scripts/demo.sh --alternate  the alternate edition's tour (SorelPellin):
#                                binding through the bind client, the cloud
#                                connection, a join, state changes, a removal
#                                and the unbinding (with --once as well)
#   SOREL_DEMO_NOBUILD=1         use the binaries already in build/ (no install, no build)
#
# Lines marked [cloud] are what the gateway publishes (mosquitto_sub on
# T/#); [gateway] lines are the daemon's log (INFO and above, prefix cut).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
once=0
alternate=0
for arg in "$@"; do
    case "$arg" in
    --once) once=1 ;;
    --alternate) alternate=1 ;;
    *) echo "usage: $0 [--once] [--alternate]" >&2; exit 2 ;;
    esac
done
build=${SOREL_DEMO_BUILD:-$top/build}
program=SorelMarlo
[ $alternate -eq 1 ] && program=SorelPellin

if [ -z "${SOREL_DEMO_NOBUILD:-}" ]; then
    "$top/scripts/install-deps.sh"
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target "$program" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi

work=$(mktemp -d /tmp/sorel-demo-XXXXXX)
chmod 755 "$work"
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    # Every member of the pipelines too ($! is only a pipeline's last one):
    # a "tail -f" on the log of a program that has ended would wait for ever.
    pkill -P $$ 2>/dev/null || true
    [ -d "$work/pg" ] && "$top/scripts/pg_cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
    wait 2>/dev/null || true
    [ -n "${SOREL_KEEP_DEMO:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# The demo's folder goes when it stops, unless SOREL_KEEP_DEMO is set: say
# where the log is only where it stays.
log_where() {
    if [ -n "${SOREL_KEEP_DEMO:-}" ]; then
        echo "The full log is kept in $work/gateway.log."
    else
        echo "The full log was removed with the demo's folder; SOREL_KEEP_DEMO=1 keeps it."
    fi
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for() { # file text seconds
    n=0
    while ! grep -q -- "$2" "$1" 2>/dev/null; do
        n=$((n + 1))
        [ $n -gt $(($3 * 10)) ] && { echo "demo: timed out waiting for '$2' in $1" >&2; return 1; }
        sleep 0.1
    done
}
step() { printf '\n==== %s\n' "$*"; }

ccuid=0123
T="v3/dev/sorelGateway/SOREL-CCU:9:$ccuid"
[ $alternate -eq 1 ] && T="jTprOS236440"

# The cloud's broker.
mport=$(free_port)
{
    echo "listener $mport 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    echo "log_dest file $work/mosquitto.log"
    [ "$(id -u)" -eq 0 ] && echo "user root"
} > "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" </dev/null >/dev/null 2>&1 &
pids="$pids $!"

# The hub's database.
"$top/scripts/pg_cluster.sh" start "$work/pg" >/dev/null
pgport=$(cat "$work/pg/port")
psql -q -h 127.0.0.1 -p "$pgport" -U postgres -c "CREATE DATABASE nvhome" >/dev/null

# The hub.
python3 "$top/tools/hubsim/hubsim.py" --ready-file "$work/hubsim.ready" \
    --pg "host=127.0.0.1 port=$pgport dbname=nvhome user=postgres" </dev/null >/dev/null 2>"$work/hubsim.log" &
pids="$pids $!"
wait_for "$work/hubsim.ready" HUBSIM 20
hubport=$(awk '{print $3}' "$work/hubsim.ready")
ctl=$(awk '{print $5}' "$work/hubsim.ready")
hub() { python3 "$top/tools/hubsim/hubctl.py" "$ctl" "$@" >/dev/null; }

# The gateway's root: hub id and configuration.
root="$work/root"
mkdir -p "$root/etc" "$root/home/nv/Vela/config"
echo "$ccuid" > "$root/etc/nv_ccuid"
show_log() {
    tail -n +1 -f "$work/gateway.log" 2>/dev/null \
        | grep --line-buffered -E '^(INFO|NOTICE|WARNING|ERROR)' \
        | sed -u -E 's/^([A-Z]+) +[0-9]+ [0-9]+ [^ ]+ [^ ]+ [^#]*# /[gateway] \1 /' &
    pids="$pids $!"
}

if [ $alternate -eq 1 ]; then
    bport=$(free_port)
    aport=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # The bind listener, its reachability check and the announcement stay on
    # loopback; the unbind grace is shortened for the tour.
    cat > "$root/home/nv/Vela/config/mq_config.json" <<JSON
{
  "broker_addr": "tcp://127.0.0.1:$mport",
  "log_level": "D",
  "req_queue_size": 0,
  "hub_port": $hubport,
  "db_port": $pgport,
  "db_user": "postgres",
  "bind_port": $bport,
  "announce_address": "127.0.0.1",
  "announce_port": $aport,
  "reachability_address": "127.0.0.1",
  "alt_heartbeat_interval": 10,
  "alt_unbind_grace": 2
}
JSON
    # A gateway is installed unbound: the bind listener binds only a gateway
    # whose saved state says so.
    echo '{"result": "0", "client_id": "", "device_name": ""}' > "$root/home/nv/Vela/config/nv_hwconnectstate.json"
    bind() { python3 "$top/tools/bindclient/bindclient.py" "$@"; }
    cmd() { mosquitto_pub -h 127.0.0.1 -p "$mport" -t "$T/in/demo-gw/commands" -m "$1"; }

    mosquitto_sub -h 127.0.0.1 -p "$mport" -v -t "$T/#" 2>/dev/null | sed -u -e '/^$/d' -e 's/^/[cloud] /' &
    pids="$pids $!"
    sleep 0.3

    step "starting SorelPellin unbound (hub on 127.0.0.1:$hubport, bind listener on 127.0.0.1:$bport)"
    SOREL_ROOT="$root" "$build/src/pellin/SorelPellin" </dev/null >/dev/null 2>"$work/gateway.log" &
    gw=$!
    pids="$pids $gw"
    show_log
    wait_for "$work/gateway.log" "init mqtt sdk failed " 20
    wait_for "$work/gateway.log" "handleSyncInfo" 20
    sleep 1

    step "a phone app on the local network finds the gateway's announcement"
    gwid=$(bind --discover --announce-port "$aport" --print-gw-id --timeout 10)
    echo "[app] gateway $gwid"

    step "the app binds the gateway to its cloud account; the gateway connects"
    bind --port "$bport" --gw-id "$gwid" --client-id demo-client --device-name demo-gw | sed 's/^/[app] /'
    wait_for "$work/gateway.log" "sub topic Many success" 20
    sleep 1

    step "the cloud opens the Zigbee network; a one-gang switch joins"
    cmd '{"method": "enable_join_gw"}'
    wait_for "$work/gateway.log" "OPEN_NET_CHANNEL  discoveryEnable" 10
    hub '{"cmd":"join","mac":"00:12:4B:00:1C:A1:B2:81"}'
    wait_for "$work/gateway.log" "to Vela cloud success" 10
    sleep 1

    step "state changes, and the cloud asks for the state of every device"
    hub push SWITCH 11 '"OFF"'
    hub push SENSOR_BOOL 24 '"1"'
    mosquitto_pub -h 127.0.0.1 -p "$mport" -t "$T/in/demo-gw/publishstate" -m '{}'
    sleep 1

    step "the cloud removes the switch that joined; the hub removes the door contact"
    cmd '{"method": "delete_device", "dev_id": "00124B001CA1B281"}'
    sleep 1
    hub '{"cmd":"hub_delete","mac":"00:12:4B:00:1C:A1:B2:09"}'
    sleep 1

    step "the cloud unbinds the gateway: notice, hub deletions, unbound state, the program ends"
    cmd '{"method": "unbind_gateway", "device_name": "demo-gw", "client_id": "demo-client"}'
    status=0
    wait "$gw" || status=$?
    pids=$(echo "$pids" | sed "s/ $gw//")
    sleep 0.5
    echo "[gateway] ended with status $status; saved state: $(tr -d '\n\t ' < "$root/home/nv/Vela/config/nv_hwconnectstate.json")"
    echo "[hub] deletions received: $(python3 "$top/tools/hubsim/hubctl.py" "$ctl" '{"cmd":"requests","opcode":"DEL_DEVICE"}' \
        | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["requests"]))')"
    [ $status -eq 0 ] || { echo "demo: the gateway ended with status $status" >&2; exit 1; }
    cat <<TXT

==== the gateway was unbound and ended; started again it waits for a binding
TXT
    log_where
    exit 0
fi

cat > "$root/home/nv/Vela/config/mq_config.json" <<JSON
{
  "broker_addr": "",
  "log_level": "D",
  "req_queue_size": 0,
  "hub_port": $hubport,
  "cloud_broker": "127.0.0.1:$mport",
  "db_port": $pgport,
  "db_user": "postgres"
}
JSON

# What the cloud sees.
mosquitto_sub -h 127.0.0.1 -p "$mport" -v -t "$T/#" 2>/dev/null | sed -u -e '/^$/d' -e 's/^/[cloud] /' &
pids="$pids $!"
sleep 0.3

step "starting SorelMarlo (hub id $ccuid, hub on 127.0.0.1:$hubport, broker on 127.0.0.1:$mport)"
SOREL_ROOT="$root" "$build/src/SorelMarlo" </dev/null >/dev/null 2>"$work/gateway.log" &
gw=$!
pids="$pids $gw"
show_log
wait_for "$work/gateway.log" "sub topic Many success" 20
wait_for "$work/gateway.log" "handleSyncInfo" 20
sleep 1

step "the hub reports its rooms; the gateway creates its fixed room"
hub '{"cmd":"sync_push"}'
wait_for "$work/gateway.log" "roomid:1." 10 || true
sleep 1

step "the cloud opens the Zigbee network; a one-gang switch joins"
mosquitto_pub -h 127.0.0.1 -p "$mport" -t "$T/downward" \
    -m '{"data":{"devID":"","svcs":[{"cmds":[{"key":"Set_Zigbee_Net","val":"1"}]}]}}'
wait_for "$work/gateway.log" "OPEN_NET_CHANNEL  discoveryEnable" 10
hub '{"cmd":"join","mac":"00:12:4B:00:1C:A1:B2:81"}'
wait_for "$work/gateway.log" "to Vela cloud success" 10
sleep 1

step "state changes of several device kinds"
hub push SWITCH 11 '"OFF"'
hub push SENSOR_BOOL 24 '"1"'
hub push DIMMABLE_LIGHT_STATUS 23 '{"on": false, "bri": 35}'
hub push FAN_COIL_STATUS 29 '{"on": false, "fan_speed": "HIGH", "room_temperature": 24, "setting_temperature": 22, "run_model": "COLD", "timing_shutdown": {"time": "00:00", "enable": false}}'
hub push CENTRAL_AC_INDOOR_UNIT_STATUS 101 '{"online": true, "on": false, "roomTemperature": 25, "settingTemperature": 23, "runModel": "HOT", "fanSpeed": "HIGH"}'
sleep 1

step "a three-gang switch goes offline"
hub '{"cmd":"online","mac":"00:12:4B:00:1C:A1:B2:03","online_status":2}'
sleep 1

step "the cloud removes the switch that joined"
mosquitto_pub -h 127.0.0.1 -p "$mport" -t "$T/downward" \
    -m '{"data":{"devID":"","svcs":[{"cmds":[{"key":"_RemoveChild","val":"00124B001CA1B281"}]}]}}'
sleep 2

if [ $once -eq 1 ]; then
    echo
    echo "==== the tour is over; everything it started is stopped"
    log_where
    exit 0
fi
cat <<TXT

==== the gateway keeps running
Send it a command yourself, for example:
  mosquitto_pub -h 127.0.0.1 -p $mport -t '$T/downward' -m '{"data":{"devID":"","svcs":[{"cmds":[{"key":"Set_Zigbee_Net","val":"0"}]}]}}'
Drive the hub simulator:
  python3 $top/tools/hubsim/hubctl.py $ctl push SWITCH 12 '"ON"'
  python3 $top/tools/hubsim/hubctl.py $ctl '{"cmd":"join","mac":"00:12:4B:00:1C:A1:B2:82"}'
The full log is $work/gateway.log (removed when the demo stops; SOREL_KEEP_DEMO=1 keeps it).
Ctrl-C stops everything.
TXT
wait "$gw"
