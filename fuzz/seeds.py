#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into a folder per target.

The seeds come from the sample home (the hub messages of
tests/unit/sample_home_messages.h), the state reports of the device tests,
the framing cases of the hub client tests and hand-made requests. The kept
corpora (fuzz/corpus/) are these seeds and what fuzzing added, minimised
with -merge=1; this script is only needed to start them again.

Usage: fuzz/seeds.py OUTDIR
"""
import glob
import json
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sample_home():
    text = open(os.path.join(TOP, 'tests/unit/sample_home_messages.h'), encoding='utf-8').read()
    consts = {}
    for m in re.finditer(r'const char (k\w+)\[\] =\s*((?:R"j\(.*?\)j"\s*)+);', text, re.S):
        consts[m.group(1)] = ''.join(re.findall(r'R"j\((.*?)\)j"', m.group(2), re.S))
    joins = []
    for m in re.finditer(r'\{"([A-Z_]+)",\s*((?:R"j\(.*?\)j"\s*)+)\}', text, re.S):
        joins.append((m.group(1), ''.join(re.findall(r'R"j\((.*?)\)j"', m.group(2), re.S))))
    return consts, joins


def state_reports():
    pairs = []
    for f in sorted(glob.glob(os.path.join(TOP, 'tests/unit/devinfo_status*_test.cpp'))):
        s = open(f, encoding='utf-8').read()
        for m in re.finditer(r'\{"([A-Z_]{4,})",\s*R"\((.*?)\)"', s, re.S):
            pairs.append((m.group(1), m.group(2)))
        for m in re.finditer(r'\{"([A-Z_]{4,})",\s*"((?:[^"\\]|\\.)*)"', s):
            pairs.append((m.group(1), json.loads('"' + m.group(2) + '"')))
    seen, out = set(), []
    for p in pairs:
        if p[0] not in seen:  # one report per opcode keeps the corpus small
            seen.add(p[0])
            out.append(p)
    return out


# The sample home's node of each report family.
def node_for(opcode):
    for prefix, node in (('FRESH_AIR', '31'), ('LARGO', '31'), ('FLOOR_HEATING', '32'), ('FAN_COIL', '29'),
                         ('SET_WORK', '29'), ('DIMMABLE', '23'), ('GET_DIMMABLE', '23'), ('SET_DIMMABLE', '23'),
                         ('ADJUST', '23'), ('SENSOR_BOOL', '24'), ('POWER_NOTIFY', '24'), ('SOS', '27'),
                         ('ZIGBEE_ALERTOR', '26'), ('SHORTCUT', '22'), ('SETUP_NODE', '19'),
                         ('CENTRAL_AC', '34')):
        if opcode.startswith(prefix):
            return node
    return '11'


def frame(opcode, arg, node='*', status='success'):
    m = {'nodeid': node, 'opcode': opcode, 'status': status}
    if arg is not None:
        m['arg'] = json.loads(arg) if isinstance(arg, str) else arg
    return '!' + json.dumps(m, ensure_ascii=False, separators=(',', ':')) + '$'


def write(outdir, target, name, data):
    d = os.path.join(outdir, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('utf-8')
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def main():
    out = sys.argv[1]
    consts, joins = sample_home()
    A = '{"nodeid":"n1","opcode":"A","arg":{"k":1},"status":"success"}'
    B = '{"opcode":"B","nodeid":"n2","arg":[1,2]}'

    # Hub framing: read-size selector, then the stream.
    framing = {
        'two': '!' + A + '$!' + B + '$',
        'spaces': '  !' + A + '$\r\n!' + B + '$',
        'letters': 'ab!' + A + '$xy!' + B + '$',
        'dollars': '$$!' + A + '$$',
        'nul': '!' + A + '$\0!' + B + '$',
        'nul_in_frame': '!' + A[:10] + '\0' + A[10:] + '$!' + B + '$',
        'nul_edges': '!\0' + A + '$!' + A + '\0$ \0\r\n\0!' + B + '$\0',
        'nul_then_ten': '!' + A[:10] + '\0' + A[10:] + '$' + ''.join(
            '!{"nodeid":"11","opcode":"SWITCH_STATUS_NOTIFY","arg":{"on":%s},"status":"success"}$'
            % ('true' if i % 2 else 'false') for i in range(10)),
        'array': '![1,2]$',
        'numeric': '!{"opcode":5,"nodeid":"1"}$',
        'homebridge': '!{"opcode":"SET_HOMEBRIDGE_STATUS"}$',
        'noarg': '!{"opcode":"C"}$',
        'pending': '!{"opcode":"D","arg":',
        'nested': '!' + '[' * 300 + ']' * 300 + '$',
        'login': '!{"opcode":"LC_LOGIN","status":"success"}$',
    }
    for i, (name, text) in enumerate(sorted(framing.items())):
        write(out, 'fuzz_hub_frames', name, bytes([(0, 1, 3, 17, 200)[i % 5]]) + text.encode('utf-8'))

    # Hub dispatch: flags, read-size selector, frames. 0x80: synchronised.
    reports = state_reports()
    main_frames = {
        'sync': (0x00, frame('GET_ZIGBEE_DEVS_HW_INFO', consts['kHwInfo']) + frame('SYNC_INFO', consts['kSyncInfo'])),
        'ccuinfo': (0x80, frame('GET_CCU_INFO', consts['kCcuInfo'])),
        'rooms': (0xa0, frame('ADD_ROOM', '"41"') + frame('SYNC_INFO_PUSH', '{"rooms":[{"id":"3"},{"id":"60"}]}')),
        'deldev': (0x80, frame('DEL_DEV', '"00:12:4B:00:1C:A1:B2:01"')),
        'net': (0x80, frame('ADD_INSTALL_CODE', '"*"', '1') + frame('OPEN_NET_CHANNEL', '"*"', '1') +
                frame('CLOSE_NET_CHANNEL', '"*"', '1')),
        'online': (0x80, frame('GET_ZIGBEE_DEVS_HW_INFO', consts['kHwInfo']) +
                   frame('ZIGBEE_DEV_HW_INFO_PUSH', '{"mac":"00:12:4B:00:1C:A1:B2:02","online_status":2}')),
        'acstatus': (0x80, frame('CENTRAL_AC_INDOOR_UNIT_STATUS',
                                 '{"indooruint_addr":"1","on":false,"roomTemperature":27,"runModel":"HOT"}', '34')),
    }
    join_text = ''.join(frame(op, arg, '1') for op, arg in joins[:3])
    main_frames['join'] = (0x80, frame('GET_CCU_INFO', consts['kCcuInfo']) + join_text)
    ac_join = ''.join(frame(op, arg, '1') for op, arg in joins[9:12])
    main_frames['acjoin'] = (0x80, ac_join)
    for op, arg in reports:
        main_frames['report_' + op.lower()] = (0x80, frame(op, arg, node_for(op)))
    for name, (flags, text) in sorted(main_frames.items()):
        data = bytes([flags, 0]) + text.encode('utf-8')
        write(out, 'fuzz_hub_dispatch_main', name, data)
        if name != 'sync':
            write(out, 'fuzz_hub_dispatch_alt', name, data)
    write(out, 'fuzz_hub_dispatch_alt', 'sync',
          bytes([0, 0]) + (frame('SYNC_INFO', consts['kSyncInfo']) + frame('NEW_DEVICES', '{"new_devices":[]}')).encode())

    # Cloud commands of the main edition: flags, payload.
    def gw(key, val):
        return json.dumps({'data': {'devID': '', 'svcs': [{'cmds': [{'key': key, 'val': val}]}]}})
    cloud_main = {
        'join_on': gw('Set_Zigbee_Net', '1'), 'join_off': gw('Set_Zigbee_Net', '0'),
        'remove': gw('_RemoveChild', '00124B001CA1B201'),
        'service': json.dumps({'data': {'devID': '00124B001CA1B201', 'svcs': [
            {'sid': 'switch', 'attrs': {'on': 1}, 'cmds': [{'key': 'on', 'val': '1'}]}]}}),
        'wrongtypes': '{"data":{"devID":"","svcs":[{"cmds":[{"key":1,"val":[]}]}]}}',
        'notjson': 'not json', 'array': '[1]',
    }
    for name, payload in sorted(cloud_main.items()):
        write(out, 'fuzz_cloud_main', name, bytes([0x80]) + payload.encode())

    # Cloud commands of the alternate edition: flags, topic, line end, payload.
    S = 'jTprOS236440/in/gw-living'
    cloud_alt = {
        'enable': (S + '/commands', '{"method":"enable_join_gw"}'),
        'disable': (S + '/commands', '{"method":"disable_join_gw"}'),
        'delete': (S + '/commands', '{"method":"delete_device","dev_id":"00124B001CA1B201"}'),
        'unbind': (S + '/commands', '{"method":"unbind_gateway","device_name":"gw-living","client_id":"c-42"}'),
        'control': (S + '/commands', '{"method":"control_device","dev_id":"00124B001CA1B201","dev_ep_id":1,'
                                     '"cmd_type":1,"cmd":{"on":1}}'),
        'publishstate': (S + '/publishstate', ''),
        'unknown': (S + '/other', '{}'),
        'short': ('a/b', '{}'),
    }
    for name, (topic, payload) in sorted(cloud_alt.items()):
        write(out, 'fuzz_cloud_alt', name, bytes([0x80]) + (topic + '\n' + payload).encode())

    # Files: one content for all of them.
    files = {
        'config': '{"broker_addr":"tcp://127.0.0.1:1883","log_level":"D","req_queue_size":10,"hub_port":5000,'
                  '"syslog_to_stderr":true}',
        'empty_object': '{}', 'array': '[1]', 'ccuid': '0123\n', 'license': 'A\nB',
        'state': '{\n\t"client_id" : "c-42",\n\t"device_name" : "gw-living",\n\t"result" : "1"\n}\n',
        'rooms': '[\n\t{\n\t\t"name" : "Marlo",\n\t\t"roomid" : "7"\n\t},\n\t{"name":"b","roomid":"12"}\n]\n',
        'wrongtype': '{"result":1}',
        # Nested to the reader's limit (256 levels, the object counted), and one past it.
        'deep_limit': '{"hub_port":5001,"x":' + '[' * 255 + ']' * 255 + '}',
        'deep_past': '{"hub_port":5001,"x":' + '[' * 256 + ']' * 256 + '}',
        # Numbers out of their ranges, and at their bounds.
        'out_of_range': '{"hub_port":70000,"db_port":-1,"debug_port":0,"announce_port":4294967296,'
                        '"alt_heartbeat_interval":0,"alt_unbind_grace":3601,"req_queue_size":-1}',
        'bounds': '{"hub_port":65535,"bind_port":1,"alt_heartbeat_interval":86400,"alt_unbind_grace":0,'
                  '"req_queue_size":614400}',
    }
    for name, text in sorted(files.items()):
        write(out, 'fuzz_files', name, text)

    # Bind requests: flags (bit 0 reachable, bits 1-2 saved state), request.
    bind = {
        'bind': (1, '{"method":"bind","gw_id":"","client_id":"c1","device_name":"livingroom"}'),
        'bound': (3, '{"gw_id":"","client_id":"c1","device_name":"livingroom"}'),
        'other': (1, '{"gw_id":"02FC00000001","client_id":"c1","device_name":"x"}'),
        'offline': (0, '{"gw_id":"","client_id":"c1","device_name":"x"}'),
        'nostate': (5, '{"gw_id":"","client_id":"c1","device_name":"x"}'),
        'badname': (1, '{"gw_id":"","client_id":"a/b","device_name":"#"}'),
        'numeric': (1, '{"gw_id":5}'),
        'notjson': (1, 'hello'),
    }
    for name, (flags, text) in sorted(bind.items()):
        write(out, 'fuzz_bind', name, bytes([flags]) + text.encode())

    # Debug datagrams.
    for cmd in ('new_mqtt_tcp', 'new_mqtt_ssl', 'con_mqtt_0', 'con_mqtt_1', 'discon_mqtt', 'del_mqtt'):
        write(out, 'fuzz_debugport', cmd, cmd)
    write(out, 'fuzz_debugport', 'newline', 'con_mqtt_1\n')
    write(out, 'fuzz_debugport', 'long', 'x' * 600)

    # HTTP answers: flags (bit 0: close), answer.
    http = {
        'ok': (0, 'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello'),
        'close': (1, 'HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n'),
        'chunked': (0, 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n'),
        'nul': (0, 'HTTP/1.1 200 OK\r\n\r\nab\0cd'),
        'empty': (1, ''),
    }
    for name, (flags, text) in sorted(http.items()):
        write(out, 'fuzz_http', name, bytes([flags]) + text.encode())


if __name__ == '__main__':
    main()
