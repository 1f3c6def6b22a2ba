#!/usr/bin/env python3
"""A clinical database program as the tests meet it, over the runtime folder's DDE sockets.

Written from the wire description alone (u32 lengths, little-endian):
  request: u32 body | u8 transaction (1 connect, 2 poke, 3 execute, 4 request) | u32 n | bytes | u32 n | bytes
  reply:   u32 body | u32 result | u8 has data | u32 n | bytes

  dde_database_peer.py talk SOCKET
      One conversation; reads JSON lines from stdin, one transaction each, and prints each reply as
      a JSON line: {"connect": [service, topic]}, {"poke": [item, text]}, {"poke16": [item, text]}
      (UTF-16LE data), {"pokehex": [item, hex]}, {"execute": text}, {"request": item}, {"close": true}.
  dde_database_peer.py copydata RECORD FOLDER
      Reads the window's registration record (RECORD, the shared-memory file), prints its fields as
      JSON, then sends one window message per JSON line of stdin, {"name": ..., "value": text},
      printing each result: u32 name length | name | value to FOLDER/zelvo-quantorium-window-<hex>.
  dde_database_peer.py serve FOLDER SERVICE LOG [--fileid N] [--answer fileid|getfileid|none] [--refuse-poke]
      Serves SERVICE as FOLDER/dde-SERVICE and writes every transaction to LOG as a JSON line; prints
      "ready" once it listens.
"""
import json
import os
import socket
import struct
import sys


def frame(body):
    return struct.pack('<I', len(body)) + body


def field(data):
    return struct.pack('<I', len(data)) + data


def read_exactly(sock, size):
    data = b''
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(sock):
    header = read_exactly(sock, 4)
    if header is None:
        return None
    (length,) = struct.unpack('<I', header)
    return read_exactly(sock, length)


def talk(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    for line in sys.stdin:
        command = json.loads(line)
        if 'close' in command:
            break
        if 'connect' in command:
            kind, first, second = 1, command['connect'][0].encode(), command['connect'][1].encode()
        elif 'poke' in command:
            kind, first, second = 2, command['poke'][0].encode(), command['poke'][1].encode() + b'\0'
        elif 'poke16' in command:
            kind, first, second = 2, command['poke16'][0].encode(), command['poke16'][1].encode('utf-16-le') + b'\0\0'
        elif 'pokehex' in command:
            kind, first, second = 2, command['pokehex'][0].encode(), bytes.fromhex(command['pokehex'][1])
        elif 'execute' in command:
            kind, first, second = 3, b'', command['execute'].encode() + b'\0'
        else:
            kind, first, second = 4, command['request'].encode(), b''
        try:
            sock.sendall(frame(bytes([kind]) + field(first) + field(second)))
            body = read_frame(sock)
        except OSError:
            body = None
        if body is None:
            print(json.dumps({'closed': True}), flush=True)
            return
        result, has_data = struct.unpack_from('<IB', body, 0)
        (size,) = struct.unpack_from('<I', body, 5)
        data = body[9:9 + size]
        print(json.dumps({'result': result, 'data': data.hex() if has_data else None}), flush=True)
    sock.close()
    print(json.dumps({'closed': True}), flush=True)


def serve(folder, service, log_path, options):
    path = os.path.join(folder, 'dde-' + service)
    if os.path.exists(path):
        os.unlink(path)
    os.umask(0o077)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(4)
    file_id = options.get('--fileid', '123')
    answer = options.get('--answer', 'fileid')
    print('ready', flush=True)
    with open(log_path, 'a', buffering=1) as log:
        while True:
            conversation, _ = listener.accept()
            while True:
                body = read_frame(conversation)
                if body is None:
                    log.write(json.dumps({'disconnect': True}) + '\n')
                    break
                kind = body[0]
                (size,) = struct.unpack_from('<I', body, 1)
                first = body[5:5 + size]
                (size2,) = struct.unpack_from('<I', body, 5 + size)
                second = body[9 + size:9 + size + size2]
                names = {1: 'connect', 2: 'poke', 3: 'execute', 4: 'request'}
                log.write(json.dumps({names[kind]: [first.decode('utf-8', 'replace'),
                                                    second.decode('utf-8', 'replace')]}) + '\n')
                data = None
                result = 0x8000
                if kind == 1:
                    result = 1 if second == b'connect' else 0
                elif kind == 2 and '--refuse-poke' in options and first != b'DynStaFlag':
                    result = 0
                elif kind == 4:
                    result = 0
                    if answer == first.decode():
                        data = (file_id + '\0').encode('utf-16-le')
                reply = struct.pack('<IB', result, 1 if data is not None else 0) + field(data or b'')
                conversation.sendall(frame(reply))
            conversation.close()


def copydata(record_path, folder):
    data = open(record_path, 'rb').read()
    first, second = struct.unpack_from('<II', data, 0)
    handle = data[8:24].decode('ascii')
    print(json.dumps({'size': len(data), 'first': first, 'second': second, 'handle': handle}), flush=True)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    own = os.path.join(folder, 'peer-%d' % os.getpid())
    sock.bind(own)
    sock.settimeout(20)
    target = os.path.join(folder, 'zelvo-quantorium-window-' + handle[:8])
    for line in sys.stdin:
        command = json.loads(line)
        name = command['name'].encode()
        if 'hex' in command:
            message = bytes.fromhex(command['hex'])
        else:
            message = struct.pack('<I', len(name)) + name + command.get('value', '').encode() + b'\0'
        sock.sendto(message, target)
        answer = sock.recv(16)
        print(json.dumps({'result': answer[0]}), flush=True)
    sock.close()
    os.unlink(own)


def main():
    if sys.argv[1] == 'talk':
        talk(sys.argv[2])
    elif sys.argv[1] == 'copydata':
        copydata(sys.argv[2], sys.argv[3])
    else:
        options = {}
        rest = sys.argv[5:]
        i = 0
        while i < len(rest):
            if rest[i] == '--refuse-poke':
                options[rest[i]] = True
                i += 1
            else:
                options[rest[i]] = rest[i + 1]
                i += 2
        serve(sys.argv[2], sys.argv[3], sys.argv[4], options)


if __name__ == '__main__':
    main()
