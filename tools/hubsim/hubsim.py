#!/usr/bin/env python3
"""Stand-in for the Zigbee hub's local TCP service, for tests and the demo.

The gateway connects, logs in and talks framed JSON ('!' + JSON + '$'); this
program answers like a hub that keeps one home (devices, rooms, gateways),
seeded from a JSON file. A second TCP port takes one JSON command per line so
a test can make devices join, push messages, break the link and inspect what
the gateway sent. With --pg the home is also mirrored into the hub's database
tables, so what the wire says and what the database holds agree.

Only loopback is ever bound. Standard library only (psycopg2 in --pg mode).
See README.md next to this file for the command line and the commands.
"""

import argparse
import binascii
import copy
import json
import os
import signal
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_HOME = os.path.join(HERE, "sample_home.json")
DEFAULT_SCHEMA = os.path.join(HERE, "..", "..", "scripts", "hub_schema.sql")

# Bytes kept while waiting for a '$'. A peer that never ends its frame must
# not make the simulator grow without bound; the excess is dropped and logged.
MAX_PENDING = 1 << 20

WHITESPACE = b" \a\b\f\n\r\t\v"


def now_ms():
    return int(time.time() * 1000)


def log(fmt, *args):
    text = fmt % args if args else fmt
    stamp = time.strftime("%H:%M:%S") + ".%03d" % (now_ms() % 1000)
    sys.stderr.write("hubsim %s %s\n" % (stamp, text))
    sys.stderr.flush()


def dump_json(value):
    """Compact JSON as the simulator writes it on the wire.

    '$' ends a frame and there is no escaping in the framing, so a '$' inside
    a text (a device name, say) is written as its JSON escape instead."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).replace("$", "\\u0024")


def split_frames(buffer):
    """Cuts received bytes at '$' as the gateway's own reader does.

    Returns (frames, rest): every complete piece (with its '$', untouched) and
    the unfinished tail. A run of '$' counts as one cut."""
    frames = []
    start = 0
    i = 0
    n = len(buffer)
    while i < n:
        if buffer[i:i + 1] == b"$":
            j = i
            while j < n and buffer[j:j + 1] == b"$":
                j += 1
            frames.append(buffer[start:j])
            start = j
            i = j
        else:
            i += 1
    return frames, buffer[start:]


# ---------------------------------------------------------------------------
# The home


class Home:
    """The hub's view of one home. All access is under Sim.lock."""

    def __init__(self, data):
        self.ccu_version = str(data.get("ccu_version", "1.0.0"))
        z3 = data.get("z3_gateway") or {}
        self.z3 = {
            "nodeid": int(z3.get("nodeid", 1)),
            "mac": str(z3.get("mac", "00:12:4B:00:1C:A1:00:01")),
            "gw_link": str(z3.get("gw_link", "1")),
            "name": str(z3.get("name", "Z3网关")),
        }
        self.other_gateways = [
            {"gw_type": str(g.get("gw_type")), "gw_link": str(g.get("gw_link", "1")),
             "gw_nodeid": str(g.get("gw_nodeid")), "mac": str(g.get("mac", ""))}
            for g in data.get("other_gateways", [])
        ]
        self.rooms = [self._room(r) for r in data.get("rooms", [])]
        self.devices = [self._device(d) for d in data.get("devices", [])]
        self.joinable = [self._device(d) for d in data.get("joinable", [])]
        self.ac_gws = [self._ac_gw(g) for g in data.get("central_ac_gws", [])]
        self.ac_units = [self._ac_unit(u) for u in data.get("central_ac_indoorunits", [])]
        self.net_open = False
        # Node set-ups received from the gateway (SETUP_NODE and the two
        # air-conditioning variants), by node id, last one wins.
        self.setups = {}
        self._check_unique()

    # -- normalising the file's entries --------------------------------------

    @staticmethod
    def _room(r):
        room = {"id": str(r["id"]), "name": str(r.get("name", ""))}
        for key in ("room_icon", "floor_id", "room_pos"):
            if key in r:
                room[key] = str(r[key])
        return room

    @staticmethod
    def _device(d):
        dev = {
            "mac": str(d["mac"]),
            "product_id": int(d["product_id"]),
            "online_status": int(d.get("online_status", 1)),
            "version": str(d.get("version", "1.0.0")),
            "channels": [],
        }
        for c in d.get("channels", []):
            dev["channels"].append({
                "nodeid": int(c["nodeid"]) if c.get("nodeid") is not None else None,
                "channel": str(c.get("channel", "1")),
                "operate_type": str(c["operate_type"]),
                "room_id": str(c.get("room_id", "-1")),
                "name": str(c.get("name", "")),
                "state": copy.deepcopy(c.get("state")),
            })
        # A joinable air-conditioning gateway brings its bus gateway entry
        # and indoor units along.
        if "central_ac_gw" in d:
            dev["central_ac_gw"] = copy.deepcopy(d["central_ac_gw"])
        if "indoorunits" in d:
            dev["indoorunits"] = copy.deepcopy(d["indoorunits"])
        return dev

    @staticmethod
    def _ac_gw(g):
        return {
            "id": str(g["id"]),
            "node_id": int(g["bind_central_ac_gw_node_id"]),
            "room_id": str(g.get("room_id", "-1")),
            "dev_name": str(g.get("dev_name", "")),
        }

    @staticmethod
    def _ac_unit(u):
        return {
            "id": str(u["id"]),
            "addr": str(u["indooruint_addr"]),
            "gw_id": str(u["central_ac_gw_devid"]),
            "room_id": str(u.get("room_id", "-1")),
            "name": str(u.get("indoorunit_name", "")),
            "state": copy.deepcopy(u.get("indoorunit_state")),
        }

    def _check_unique(self):
        seen = set()
        for dev in self.devices + self.joinable:
            if dev["mac"] in seen:
                raise ValueError("duplicate mac %s in home file" % dev["mac"])
            seen.add(dev["mac"])
        nodes = {self.z3["nodeid"]}
        for dev in self.devices + self.joinable:
            for ch in dev["channels"]:
                if ch["nodeid"] is None:
                    continue
                if ch["nodeid"] in nodes:
                    raise ValueError("duplicate node id %d in home file" % ch["nodeid"])
                nodes.add(ch["nodeid"])

    # -- lookups -------------------------------------------------------------

    def find_device(self, mac):
        for dev in self.devices:
            if dev["mac"] == mac:
                return dev
        return None

    def find_channel(self, nodeid):
        for dev in self.devices:
            for ch in dev["channels"]:
                if ch["nodeid"] == nodeid:
                    return dev, ch
        return None, None

    def node_ids(self):
        ids = {self.z3["nodeid"]}
        for dev in self.devices + self.joinable:
            for ch in dev["channels"]:
                if ch["nodeid"] is not None:
                    ids.add(ch["nodeid"])
        for gw in self.ac_gws:
            ids.add(gw["node_id"])
        return ids

    def next_node_id(self):
        return max(self.node_ids()) + 1

    def next_room_id(self):
        ids = [int(r["id"]) for r in self.rooms if r["id"].lstrip("-").isdigit()]
        return max(ids + [0]) + 1

    def next_unit_id(self):
        ids = [int(u["id"]) for u in self.ac_units if u["id"].isdigit()]
        return max(ids + [100]) + 1

    # -- what the hub says ---------------------------------------------------

    def hw_info(self):
        return [{"mac": d["mac"], "product_id": d["product_id"],
                 "online_status": d["online_status"], "version": d["version"]}
                for d in self.devices]

    @staticmethod
    def device_entry(dev, ch):
        return {"operate_type": ch["operate_type"], "nodeid": str(ch["nodeid"]),
                "mac": dev["mac"], "channel": ch["channel"],
                "room_id": ch["room_id"], "name": ch["name"]}

    @staticmethod
    def ac_gw_entry(gw):
        return {"id": gw["id"], "bind_central_ac_gw_node_id": str(gw["node_id"]),
                "room_id": gw["room_id"], "dev_name": gw["dev_name"]}

    @staticmethod
    def ac_unit_entry(u):
        return {"id": u["id"], "indooruint_addr": u["addr"], "central_ac_gw_devid": u["gw_id"],
                "room_id": u["room_id"], "indoorunit_state": copy.deepcopy(u["state"]),
                "indoorunit_name": u["name"]}

    def sync_info(self):
        status, devices = [], []
        for dev in self.devices:
            for ch in dev["channels"]:
                status.append({"nodeid": ch["nodeid"], "arg": copy.deepcopy(ch["state"])})
                devices.append(self.device_entry(dev, ch))
        return {
            "device_status": status,
            "devices": devices,
            "rooms": copy.deepcopy(self.rooms),
            "central_ac_gws": [self.ac_gw_entry(g) for g in self.ac_gws],
            "central_ac_indoorunits": [self.ac_unit_entry(u) for u in self.ac_units],
        }

    def ccu_info(self):
        gws = [{"gw_type": "6", "gw_link": self.z3["gw_link"], "gw_nodeid": str(self.z3["nodeid"])}]
        for g in self.other_gateways:
            gws.append({"gw_type": g["gw_type"], "gw_link": g["gw_link"], "gw_nodeid": g["gw_nodeid"]})
        return {"gw_list": gws}

    # -- changes -------------------------------------------------------------

    def remove_device(self, mac):
        """Removes a device and, for an air-conditioning gateway, its bus
        gateway entry and indoor units. Returns the removed device or None."""
        dev = self.find_device(mac)
        if dev is None:
            return None
        self.devices.remove(dev)
        node_ids = {ch["nodeid"] for ch in dev["channels"]}
        gone = [g for g in self.ac_gws if g["node_id"] in node_ids]
        gone_ids = {g["id"] for g in gone}
        self.ac_gws = [g for g in self.ac_gws if g["id"] not in gone_ids]
        self.ac_units = [u for u in self.ac_units if u["gw_id"] not in gone_ids]
        for nid in node_ids:
            self.setups.pop(str(nid), None)
        return dev

    def snapshot(self):
        return {
            "net_open": self.net_open,
            "z3_gateway": copy.deepcopy(self.z3),
            "rooms": copy.deepcopy(self.rooms),
            "devices": copy.deepcopy(self.devices),
            "joinable": [{"mac": d["mac"], "product_id": d["product_id"]} for d in self.joinable],
            "central_ac_gws": [self.ac_gw_entry(g) for g in self.ac_gws],
            "central_ac_indoorunits": [self.ac_unit_entry(u) for u in self.ac_units],
            "setups": copy.deepcopy(self.setups),
        }


# ---------------------------------------------------------------------------
# Database mirror


class DbMirror:
    """Rewrites the hub tables from the home in one transaction per change."""

    TABLES = ("all_node_config", "all_gw_config", "all_devs_info", "all_ccu_version",
              "all_central_ac_indoorunit", "all_central_ac_gw")

    def __init__(self, conninfo, schema_path):
        try:
            import psycopg2  # noqa: only needed in this mode
        except ImportError:
            # A private interpreter (pyenv and the like) may not see the
            # system's packages; Debian's python3-psycopg2 lives here.
            sys.path.append("/usr/lib/python3/dist-packages")
            import psycopg2  # noqa
        self.conn = psycopg2.connect(conninfo)
        if schema_path:
            with open(schema_path, encoding="utf-8") as f:
                schema = f.read()
            with self.conn, self.conn.cursor() as cur:
                cur.execute(schema)

    @staticmethod
    def _int_or(text, default):
        try:
            return int(text)
        except (TypeError, ValueError):
            return default

    def write(self, home):
        z3mac = home.z3["mac"]
        nodes = [(home.z3["nodeid"], z3mac, 1, 2501, z3mac, home.z3["name"], -1)]
        for dev in home.devices:
            for ch in dev["channels"]:
                nodes.append((ch["nodeid"], dev["mac"], self._int_or(ch["channel"], 1),
                              self._int_or(ch["operate_type"], 0), z3mac, ch["name"],
                              self._int_or(ch["room_id"], -1)))
        gws = [(z3mac, 6)] + [(g["mac"], self._int_or(g["gw_type"], 0)) for g in home.other_gateways]
        devs = [(d["mac"], d["product_id"], d["online_status"], d["version"]) for d in home.devices]
        units = [(self._int_or(u["id"], 0), dump_json(u["state"])) for u in home.ac_units]
        acgws = [(self._int_or(g["id"], 0), g["node_id"]) for g in home.ac_gws]
        with self.conn, self.conn.cursor() as cur:
            for table in self.TABLES:
                cur.execute("DELETE FROM " + table)
            cur.executemany("INSERT INTO all_node_config (id, mac, channel, operate_id, gw_mac, name, room_id)"
                            " VALUES (%s, %s, %s, %s, %s, %s, %s)", nodes)
            cur.executemany("INSERT INTO all_gw_config (gw_mac, gw_type) VALUES (%s, %s)", gws)
            cur.executemany("INSERT INTO all_devs_info (mac, product_id, online_status, version)"
                            " VALUES (%s, %s, %s, %s)", devs)
            cur.execute("INSERT INTO all_ccu_version (current_version) VALUES (%s)", (home.ccu_version,))
            cur.executemany("INSERT INTO all_central_ac_indoorunit (id, status) VALUES (%s, %s)", units)
            cur.executemany("INSERT INTO all_central_ac_gw (id, bind_gw_node_id) VALUES (%s, %s)", acgws)


# ---------------------------------------------------------------------------
# Connections from the gateway


class HubConnection:
    def __init__(self, sim, sock, number):
        self.sim = sim
        self.sock = sock
        self.number = number
        self.logged_in = False
        self.closed = False
        # Re-entrant: a login marks the connection and sends its reply under
        # it, so no push can overtake the login reply.
        self.send_lock = threading.RLock()

    def send_bytes(self, data):
        with self.send_lock:
            if self.closed:
                raise OSError("connection closed")
            self.sock.sendall(data)

    def send_msg(self, msg):
        text = dump_json(msg)
        log("conn %d send: %s", self.number, text)
        self.send_bytes(("!" + text + "$").encode("utf-8"))

    def close(self):
        with self.send_lock:
            if self.closed:
                return
            self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def run(self):
        pending = b""
        try:
            while True:
                try:
                    chunk = self.sock.recv(4096)
                except OSError:
                    break
                if not chunk:
                    break
                pending += chunk
                frames, pending = split_frames(pending)
                for raw in frames:
                    self.sim.on_frame(self, raw)
                if len(pending) > MAX_PENDING:
                    log("conn %d: %d bytes without '$', dropped", self.number, len(pending))
                    pending = b""
        finally:
            log("conn %d closed", self.number)
            self.close()
            self.sim.on_closed(self)


# ---------------------------------------------------------------------------
# The simulator


class Sim:
    def __init__(self, args, home):
        self.args = args
        self.home = home
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.requests = []        # every frame received, in order
        self.next_seq = 1
        self.consumed = set()     # seqs returned by consuming waits
        self.conns = []
        self.conn_count = 0
        self.login_count = 0
        self.refuse_logins = 0
        self.close_on_refuse = False
        self.muted = set()        # opcodes not answered
        self.reply_setup = True
        self.db = None

    # -- database --------------------------------------------------------------

    def mirror(self):
        """Called under the lock after every change of the home."""
        if self.db is None:
            return
        try:
            self.db.write(self.home)
        except Exception as e:  # the test sees it in the log and the reply
            log("database mirror failed: %s", e)
            raise

    # -- the gateway's side ----------------------------------------------------

    def current(self):
        """The connection pushes go to: the newest logged-in one."""
        for conn in reversed(self.conns):
            if conn.logged_in and not conn.closed:
                return conn
        return None

    def on_connected(self, conn):
        with self.lock:
            self.conns.append(conn)
            self.changed.notify_all()

    def on_closed(self, conn):
        with self.lock:
            if conn in self.conns:
                self.conns.remove(conn)
            self.changed.notify_all()

    def on_frame(self, conn, raw):
        text = raw.decode("utf-8", errors="replace")
        entry = {"seq": 0, "t": now_ms(), "conn": conn.number, "raw": text,
                 "opcode": "", "nodeid": "", "msg": None}
        try:
            raw.decode("utf-8")
        except UnicodeDecodeError:
            entry["raw_hex"] = binascii.hexlify(raw).decode("ascii")
        body = raw.rstrip(b"$").strip(WHITESPACE)
        msg = None
        if not body.startswith(b"!"):
            entry["error"] = "not a frame"
        else:
            try:
                msg = json.loads(body[1:].decode("utf-8"))
                if not isinstance(msg, dict):
                    entry["error"] = "not an object"
                    msg = None
            except (ValueError, UnicodeDecodeError) as e:
                entry["error"] = "bad json: %s" % e
        if msg is not None:
            entry["msg"] = msg
            entry["opcode"] = msg.get("opcode") if isinstance(msg.get("opcode"), str) else ""
            entry["nodeid"] = msg.get("nodeid") if isinstance(msg.get("nodeid"), str) else ""
        with self.lock:
            entry["seq"] = self.next_seq
            self.next_seq += 1
            self.requests.append(entry)
            self.changed.notify_all()
        log("conn %d recv: %s", conn.number, text)
        if msg is None:
            log("conn %d: dropped (%s)", conn.number, entry["error"])
            return
        try:
            self.handle(conn, msg)
        except OSError as e:
            log("conn %d: send failed: %s", conn.number, e)
        except Exception as e:  # a malformed request must not end the simulator
            log("conn %d: cannot handle %s: %r", conn.number, entry["opcode"], e)

    def reply(self, conn, msg, arg, status="success"):
        conn.send_msg({"nodeid": msg.get("nodeid", "*"), "opcode": msg.get("opcode"),
                       "status": status, "arg": arg})

    def handle(self, conn, msg):
        opcode = msg.get("opcode")
        arg = msg.get("arg")
        if opcode in ("LC_LOGIN", "LOGIN_ACCESSKEY"):
            self.handle_login(conn, msg)
            return
        if not conn.logged_in:
            log("conn %d: %s before login, not answered", conn.number, opcode)
            return
        with self.lock:
            if opcode in self.muted:
                log("conn %d: %s muted, not answered", conn.number, opcode)
                return
        handler = getattr(self, "req_" + str(opcode), None)
        if handler is None:
            log("conn %d: unknown opcode %s ignored", conn.number, opcode)
            return
        handler(conn, msg, arg)

    def handle_login(self, conn, msg):
        arg = msg.get("arg") if isinstance(msg.get("arg"), dict) else {}
        if msg["opcode"] == "LC_LOGIN":
            ok = arg.get("username") == self.args.username and arg.get("password") == self.args.password
            reply_opcode = "LC_LOGIN"
        else:
            ok = self.args.access_key is None or arg.get("access_key") == self.args.access_key
            # The gateway takes "LC_LOGIN" or "LOGIN" as a login reply.
            reply_opcode = "LOGIN"
        close = False
        with self.lock:
            if ok and self.refuse_logins > 0:
                self.refuse_logins -= 1
                ok = False
                close = self.close_on_refuse
        log("conn %d: login %s", conn.number, "accepted" if ok else "refused")
        with conn.send_lock:
            with self.lock:
                conn.logged_in = ok
                if ok:
                    self.login_count += 1
                self.changed.notify_all()
            conn.send_msg({"nodeid": "*", "opcode": reply_opcode,
                           "status": "success" if ok else "failed",
                           "arg": "login success" if ok else "invalid account"})
            # After a login the hub reports its pending new devices (none
            # here), so later joins reach the gateway through
            # NEW_DEVICES_NOTIFY as they do with a real hub.
            if ok and self.args.initial_new_devices:
                conn.send_msg({"nodeid": "*", "opcode": "NEW_DEVICES",
                               "arg": {"new_devices": [], "new_central_ac_gws": [],
                                       "new_central_ac_indoorunits": []}})
        if close:
            conn.close()

    # -- requests --------------------------------------------------------------

    def req_GET_ZIGBEE_DEVS_HW_INFO(self, conn, msg, arg):
        with self.lock:
            devs = self.home.hw_info()
        self.reply(conn, msg, devs)

    def req_SYNC_INFO(self, conn, msg, arg):
        with self.lock:
            info = self.home.sync_info()
        self.reply(conn, msg, info)

    def req_GET_CCU_INFO(self, conn, msg, arg):
        with self.lock:
            info = self.home.ccu_info()
        self.reply(conn, msg, info)

    def _net_channel(self, conn, msg, arg, open_it):
        with self.lock:
            ok = msg.get("nodeid") == str(self.home.z3["nodeid"])
            if ok:
                self.home.net_open = open_it
                self.changed.notify_all()
        if not ok:
            log("conn %d: %s for node %r, which is not the Zigbee gateway", conn.number,
                msg.get("opcode"), msg.get("nodeid"))
        self.reply(conn, msg, arg, "success" if ok else "failed")

    def req_OPEN_NET_CHANNEL(self, conn, msg, arg):
        self._net_channel(conn, msg, arg, True)

    def req_CLOSE_NET_CHANNEL(self, conn, msg, arg):
        self._net_channel(conn, msg, arg, False)

    def req_ADD_ROOM(self, conn, msg, arg):
        if not isinstance(arg, dict):
            self.reply(conn, msg, arg, "failed")
            return
        with self.lock:
            room_id = self.home.next_room_id()
            room = {"id": str(room_id), "name": str(arg.get("name", arg.get("roomname", "")))}
            for key in ("room_icon", "floor_id", "room_pos"):
                if key in arg:
                    room[key] = str(arg[key])
            self.home.rooms.append(room)
            self.changed.notify_all()
        # The new room's id, as an integer.
        self.reply(conn, msg, room_id)

    def _store_setup(self, msg, arg):
        nodeid = msg.get("nodeid")
        entry = {"opcode": msg.get("opcode")}
        if isinstance(arg, dict):
            for key in ("name", "device_icon", "device_pos", "room_id"):
                if key in arg:
                    entry[key] = arg[key]
        with self.lock:
            self.home.setups[str(nodeid)] = entry
            return entry

    def req_SETUP_NODE(self, conn, msg, arg):
        entry = self._store_setup(msg, arg)
        with self.lock:
            try:
                _, ch = self.home.find_channel(int(msg.get("nodeid")))
            except (TypeError, ValueError):
                ch = None
            if ch is not None:
                if "name" in entry:
                    ch["name"] = str(entry["name"])
                if "room_id" in entry:
                    ch["room_id"] = str(entry["room_id"])
                self.mirror()
            reply = self.reply_setup
        if reply:
            self.reply(conn, msg, arg, "success" if ch is not None else "failed")

    def req_SET_CENTRAL_AC_INDOOR_UNIT(self, conn, msg, arg):
        entry = self._store_setup(msg, arg)
        with self.lock:
            unit = next((u for u in self.home.ac_units if u["id"] == msg.get("nodeid")), None)
            if unit is not None:
                unit["name"] = str(entry.get("name", unit["name"]))
                unit["room_id"] = str(entry.get("room_id", unit["room_id"]))
            reply = self.reply_setup
        if reply:
            self.reply(conn, msg, arg, "success" if unit is not None else "failed")

    def req_SET_CENTRAL_AC_GW(self, conn, msg, arg):
        entry = self._store_setup(msg, arg)
        with self.lock:
            gw = next((g for g in self.home.ac_gws if g["id"] == msg.get("nodeid")), None)
            if gw is not None:
                gw["dev_name"] = str(entry.get("name", gw["dev_name"]))
                gw["room_id"] = str(entry.get("room_id", gw["room_id"]))
            reply = self.reply_setup
        if reply:
            self.reply(conn, msg, arg, "success" if gw is not None else "failed")

    def req_DEL_DEVICE(self, conn, msg, arg):
        mac = arg.get("mac") if isinstance(arg, dict) else None
        with self.lock:
            dev = self.home.remove_device(mac) if isinstance(mac, str) else None
            if dev is not None:
                self.mirror()
            self.changed.notify_all()
        if dev is None:
            log("conn %d: DEL_DEVICE for unknown mac %r", conn.number, mac)
            self.reply(conn, msg, arg, "failed")
            return
        self.reply(conn, msg, arg)
        conn.send_msg({"nodeid": "*", "opcode": "DEL_DEV", "arg": mac})

    # -- control commands ------------------------------------------------------

    def push_conn(self):
        with self.lock:
            conn = self.current()
        if conn is None:
            raise CommandError("no logged-in gateway connection")
        return conn

    def cmd_ping(self, c):
        return {}

    def cmd_home(self, c):
        with self.lock:
            snap = self.home.snapshot()
            snap["connections"] = len(self.conns)
            snap["logged_in"] = self.current() is not None
            snap["logins"] = self.login_count
        return {"home": snap}

    def cmd_wait_login(self, c):
        """Waits until a logged-in connection exists, or for login number
        "count" (counted since start) when given."""
        count = int(c.get("count", 1))
        deadline = time.monotonic() + int(c.get("timeout_ms", 5000)) / 1000.0
        with self.lock:
            while not (self.current() is not None and self.login_count >= count):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise CommandError("timeout")
                self.changed.wait(left)
            return {"logins": self.login_count}

    def cmd_push(self, c):
        if not isinstance(c.get("opcode"), str):
            raise CommandError("push needs an opcode")
        msg = {"nodeid": c.get("nodeid", "*"), "opcode": c["opcode"]}
        if "arg" in c:
            msg["arg"] = c["arg"]
        if "status" in c:
            msg["status"] = c["status"]
        if isinstance(c.get("extra"), dict):
            msg.update(c["extra"])
        self.push_conn().send_msg(msg)
        return {}

    def cmd_burst(self, c):
        """Writes "count" switch reports for one node, alternating "ON" and
        "OFF", as fast as the connection takes them. The first is the
        opposite of the state the home keeps (or "first"), so every report is
        a change; the home keeps the last one afterwards."""
        count = int(c.get("count", 0))
        if count <= 0:
            raise CommandError("burst needs a positive count")
        nodeid = c.get("nodeid")
        try:
            key = int(nodeid)
        except (TypeError, ValueError):
            raise CommandError("burst needs a nodeid")
        with self.lock:
            _, ch = self.home.find_channel(key)
            if ch is None:
                raise CommandError("no node %s" % nodeid)
            current = ch.get("state")
        first = c.get("first")
        if first not in ("ON", "OFF"):
            first = "OFF" if current == "ON" else "ON"
        other = "OFF" if first == "ON" else "ON"
        conn = self.push_conn()
        frames = [("!" + dump_json({"nodeid": str(nodeid), "opcode": "SWITCH", "arg": s}) + "$").encode("utf-8")
                  for s in (first, other)]
        log("conn %d burst: %d SWITCH reports for node %s from %s", conn.number, count, nodeid, first)
        # Whole batches keep the interpreter out of the way; the socket's own
        # flow control paces them to the gateway's reading.
        batch = 1000
        sent = 0
        while sent < count:
            n = min(batch, count - sent)
            conn.send_bytes(b"".join(frames[(sent + i) % 2] for i in range(n)))
            sent += n
        last = first if count % 2 == 1 else other
        with self.lock:
            ch["state"] = last
            self.mirror()
        return {"sent": sent, "first": first, "last": last}

    def cmd_sync_push(self, c):
        conn = self.push_conn()
        with self.lock:
            arg = c["arg"] if "arg" in c else self.home.sync_info()
        conn.send_msg({"nodeid": "*", "opcode": "SYNC_INFO_PUSH", "arg": arg})
        return {}

    def cmd_set_state(self, c):
        """Sets a channel's (or an indoor unit's) state kept by the home."""
        with self.lock:
            if "unit_id" in c:
                unit = next((u for u in self.home.ac_units if u["id"] == str(c["unit_id"])), None)
                if unit is None:
                    raise CommandError("no indoor unit %s" % c["unit_id"])
                unit["state"] = copy.deepcopy(c.get("state"))
            else:
                _, ch = self.home.find_channel(int(c.get("nodeid", -1)))
                if ch is None:
                    raise CommandError("no node %s" % c.get("nodeid"))
                ch["state"] = copy.deepcopy(c.get("state"))
            self.mirror()
        return {}

    def cmd_online(self, c):
        """Changes a device's online status; pushes ZIGBEE_DEV_HW_INFO_PUSH
        unless "push" is false."""
        with self.lock:
            dev = self.home.find_device(c.get("mac"))
            if dev is None:
                raise CommandError("no device %s" % c.get("mac"))
            dev["online_status"] = int(c.get("online_status", 1))
            self.mirror()
            info = {"mac": dev["mac"], "product_id": dev["product_id"],
                    "online_status": dev["online_status"]}
        if c.get("push", True):
            self.push_conn().send_msg({"nodeid": "*", "opcode": "ZIGBEE_DEV_HW_INFO_PUSH", "arg": info})
        return {}

    def cmd_join(self, c):
        with self.lock:
            if not self.home.net_open and not c.get("force", False):
                raise CommandError("network closed")
            conn = self.current()
            if conn is None:
                raise CommandError("no logged-in gateway connection")
            if isinstance(c.get("device"), dict):
                dev = Home._device(c["device"])
                if self.home.find_device(dev["mac"]) is not None:
                    raise CommandError("device %s already in the home" % dev["mac"])
            else:
                dev = next((d for d in self.home.joinable
                            if d["mac"] == c.get("mac")
                            or ("mac" not in c and d["product_id"] == c.get("product_id"))), None)
                if dev is None:
                    raise CommandError("no joinable device for %s" % c.get("mac", c.get("product_id")))
                self.home.joinable.remove(dev)
            taken = {self.home.z3["nodeid"]} | {g["node_id"] for g in self.home.ac_gws}
            for d in self.home.devices:
                taken |= {ch["nodeid"] for ch in d["channels"]}
            for ch in dev["channels"]:
                if ch["nodeid"] is None or ch["nodeid"] in taken:
                    ch["nodeid"] = max(taken | self.home.node_ids()) + 1
                taken.add(ch["nodeid"])
            acgw_given = dev.pop("central_ac_gw", None)
            units_given = dev.pop("indoorunits", [])
            self.home.devices.append(dev)
            new_gws, new_units = [], []
            if acgw_given is not None:
                free_id = max([int(g["id"]) for g in self.home.ac_gws if g["id"].isdigit()] + [0]) + 1
                gw = {"id": str(acgw_given.get("id", free_id)),
                      "node_id": dev["channels"][0]["nodeid"],
                      "room_id": str(acgw_given.get("room_id", "-1")),
                      "dev_name": str(acgw_given.get("dev_name", ""))}
                self.home.ac_gws.append(gw)
                new_gws.append({"id": gw["id"], "bind_central_ac_gw_node_id": str(gw["node_id"])})
                for u in units_given:
                    unit = {"id": str(u.get("id", self.home.next_unit_id())),
                            "addr": str(u["indooruint_addr"]), "gw_id": gw["id"],
                            "room_id": str(u.get("room_id", "-1")),
                            "name": str(u.get("indoorunit_name", "")),
                            "state": copy.deepcopy(u.get("indoorunit_state"))}
                    self.home.ac_units.append(unit)
                    # In new-device lists the gateway id travels in
                    # "bind_central_ac_gw_node_id".
                    new_units.append({"id": unit["id"], "indooruint_addr": unit["addr"],
                                      "bind_central_ac_gw_node_id": gw["id"],
                                      "status": copy.deepcopy(unit["state"])})
            self.mirror()
            self.changed.notify_all()
            new_devices = [{"operate_type": ch["operate_type"], "nodeid": str(ch["nodeid"]),
                            "mac": dev["mac"], "channel": ch["channel"],
                            "status": {"arg": copy.deepcopy(ch["state"])}}
                           for ch in dev["channels"]]
            nodeids = [ch["nodeid"] for ch in dev["channels"]]
        product_id = int(c.get("announce_product_id", dev["product_id"]))
        if c.get("join_notify", True):
            conn.send_msg({"nodeid": "*", "opcode": "ZIGBEE_DEV_JOIN_NOTIFY",
                           "arg": {"mac": dev["mac"], "productId": product_id}})
        if c.get("new_devices", True):
            conn.send_msg({"nodeid": "*", "opcode": "NEW_DEVICES",
                           "arg": {"new_devices": new_devices, "new_central_ac_gws": new_gws,
                                   "new_central_ac_indoorunits": new_units}})
        if c.get("notify", True):
            conn.send_msg({"nodeid": "*", "opcode": "NEW_DEVICES_NOTIFY", "arg": {}})
        return {"mac": dev["mac"], "nodeids": nodeids,
                "unit_ids": [u["id"] for u in new_units]}

    def cmd_hub_delete(self, c):
        mac = c.get("mac")
        if not isinstance(mac, str):
            raise CommandError("hub_delete needs a mac")
        conn = self.push_conn()
        with self.lock:
            dev = self.home.remove_device(mac)
            if dev is None and not c.get("force", False):
                raise CommandError("no device %s" % mac)
            self.mirror()
            self.changed.notify_all()
        conn.send_msg({"nodeid": "*", "opcode": "DEL_DEV", "arg": mac})
        return {"removed": dev is not None}

    def cmd_close(self, c):
        with self.lock:
            conns = list(self.conns)
        for conn in conns:
            conn.close()
        return {"closed": len(conns)}

    def cmd_refuse_next_login(self, c):
        with self.lock:
            self.refuse_logins += int(c.get("count", 1))
            self.close_on_refuse = bool(c.get("close", False))
        return {}

    def cmd_raw(self, c):
        if "hex" in c:
            try:
                data = binascii.unhexlify(c["hex"])
            except (binascii.Error, TypeError) as e:
                raise CommandError("bad hex: %s" % e)
        elif isinstance(c.get("text"), str):
            data = c["text"].encode("utf-8")
        else:
            raise CommandError("raw needs hex or text")
        conn = self.push_conn() if not c.get("any_connection") else self._any_conn()
        log("conn %d send raw %d bytes", conn.number, len(data))
        conn.send_bytes(data)
        return {"bytes": len(data)}

    def _any_conn(self):
        with self.lock:
            if not self.conns:
                raise CommandError("no gateway connection")
            return self.conns[-1]

    @staticmethod
    def _matches(entry, c):
        return "opcode" not in c or entry["opcode"] == c["opcode"]

    def cmd_requests(self, c):
        after = int(c.get("after", 0))
        with self.lock:
            return {"requests": [copy.deepcopy(e) for e in self.requests
                                 if e["seq"] > after and self._matches(e, c)]}

    def cmd_wait_request(self, c):
        """The first matching request after seq "after" not yet returned by a
        consuming wait; waits up to timeout_ms. "consume": false leaves it
        for the next wait."""
        after = int(c.get("after", 0))
        consume = c.get("consume", True)
        deadline = time.monotonic() + int(c.get("timeout_ms", 5000)) / 1000.0
        with self.lock:
            while True:
                for e in self.requests:
                    if e["seq"] > after and e["seq"] not in self.consumed and self._matches(e, c):
                        if consume:
                            self.consumed.add(e["seq"])
                        return {"request": copy.deepcopy(e)}
                left = deadline - time.monotonic()
                if left <= 0:
                    return {"request": None}
                self.changed.wait(left)

    def cmd_clear_requests(self, c):
        with self.lock:
            self.requests = []
            self.consumed = set()
        return {}

    def cmd_set(self, c):
        """Behaviour switches: "mute" (list of opcodes left unanswered),
        "reply_setup" (answer the set-up requests)."""
        with self.lock:
            if "mute" in c:
                self.muted = set(str(x) for x in c["mute"])
            if "reply_setup" in c:
                self.reply_setup = bool(c["reply_setup"])
            if "net_open" in c:
                self.home.net_open = bool(c["net_open"])
        return {}

    def command(self, c):
        if not isinstance(c, dict) or not isinstance(c.get("cmd"), str):
            raise CommandError("a command is an object with \"cmd\"")
        handler = getattr(self, "cmd_" + c["cmd"], None)
        if handler is None:
            raise CommandError("unknown command %s" % c["cmd"])
        return handler(c)


class CommandError(Exception):
    pass


# ---------------------------------------------------------------------------
# Servers


def serve_control_client(sim, sock):
    f = sock.makefile("rwb")
    try:
        for line in f:
            line = line.strip()
            if not line:
                continue
            try:
                c = json.loads(line.decode("utf-8"))
                reply = sim.command(c)
                reply["ok"] = True
            except CommandError as e:
                reply = {"ok": False, "error": str(e)}
            except (ValueError, TypeError, KeyError, OSError) as e:
                reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            except Exception as e:  # keep serving whatever one command did
                reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            if not (isinstance(c, dict) and c.get("cmd") in ("requests", "wait_request", "home")):
                log("control %s -> %s", line.decode("utf-8", "replace"), json.dumps(reply, ensure_ascii=False))
            f.write((json.dumps(reply, ensure_ascii=False) + "\n").encode("utf-8"))
            f.flush()
    except OSError:
        pass
    finally:
        try:
            f.close()
        except OSError:
            pass
        sock.close()


def accept_loop(server, handler):
    while True:
        try:
            sock, _ = server.accept()
        except OSError:
            return
        threading.Thread(target=handler, args=(sock,), daemon=True).start()


def listen(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    return s


def main(argv=None):
    p = argparse.ArgumentParser(description="Zigbee hub simulator (loopback only)")
    p.add_argument("--port", type=int, default=0, help="hub TCP port (0 = a free one)")
    p.add_argument("--control-port", type=int, default=0, help="control port (0 = a free one)")
    p.add_argument("--home", default=DEFAULT_HOME, help="home file (JSON)")
    p.add_argument("--username", default="nv_gateway", help="local account name")
    p.add_argument("--password", default="Tq4mVx8nLp", help="local account password")
    p.add_argument("--access-key", default=None, help="access key for LOGIN_ACCESSKEY (any if not given)")
    p.add_argument("--ready-file", default=None, help="also write the ready line here")
    p.add_argument("--pg", default=None, help="libpq conninfo: mirror the home into the hub tables")
    p.add_argument("--schema", default=DEFAULT_SCHEMA, help="tables created in --pg mode ('' = none)")
    p.add_argument("--net-open", action="store_true", help="start with the Zigbee network open")
    p.add_argument("--no-initial-new-devices", dest="initial_new_devices", action="store_false",
                   help="do not send the (empty) NEW_DEVICES report after a login")
    args = p.parse_args(argv)

    with open(args.home, encoding="utf-8") as f:
        home = Home(json.load(f))
    home.net_open = args.net_open
    sim = Sim(args, home)
    if args.pg:
        sim.db = DbMirror(args.pg, args.schema or None)
        with sim.lock:
            sim.mirror()
        log("database mirror on")

    hub = listen(args.port)
    control = listen(args.control_port)

    def on_hub_client(sock):
        with sim.lock:
            sim.conn_count += 1
            number = sim.conn_count
        conn = HubConnection(sim, sock, number)
        log("conn %d accepted", number)
        sim.on_connected(conn)
        conn.run()

    threading.Thread(target=accept_loop, args=(hub, on_hub_client), daemon=True).start()
    threading.Thread(target=accept_loop, args=(control, lambda s: serve_control_client(sim, s)),
                     daemon=True).start()

    line = "HUBSIM LISTEN %d CONTROL %d" % (hub.getsockname()[1], control.getsockname()[1])
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(line + "\n")
        os.rename(tmp, args.ready_file)
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
    log("%s (home %s, %d devices)", line, args.home, len(home.devices))

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    while not stop.wait(0.5):
        pass
    log("stopping")
    hub.close()
    control.close()
    with sim.lock:
        conns = list(sim.conns)
    for conn in conns:
        conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
