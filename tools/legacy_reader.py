#!/usr/bin/env python3
"""Reads a legacy data file (.sol, .col, .mat) back and prints it as JSON.

Written from the file's byte layout alone, so a fault of the writer cannot hide behind shared
code: a 256-byte header, a 256-byte calibration table, the frame index (n + 3 int32 slots), the
compressed frames, the geometry ("GEO:"), level ("GEON") and graphics ("GEOMETR") tables and the
object table ("QZROBS"). Every section is checked where its layout allows; a broken file exits 2.

    python3 tools/legacy_reader.py run.sol > run.json
"""

import json
import struct
import sys


class Broken(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data

    def take(self, fmt, at):
        size = struct.calcsize(fmt)
        if at < 0 or at + size > len(self.data):
            raise Broken("section at %d (%d bytes) runs past the end (%d)" % (at, size, len(self.data)))
        return struct.unpack_from(fmt, self.data, at)

    def raw(self, at, size):
        if at + size > len(self.data):
            raise Broken("bytes at %d (%d) run past the end" % (at, size))
        return self.data[at:at + size]


def text(raw):
    return raw.split(b"\0", 1)[0].decode("ascii")


def read_header(r):
    h = {}
    h["sensorTag"] = r.raw(0, 6).hex()
    h["comment"] = r.raw(6, 96).hex()
    h["familyTag"] = r.raw(125, 7).hex()
    h["byte132"] = r.take("<B", 132)[0]
    h["systemTag"] = r.raw(146, 8).hex()
    h["startTimeBcd"] = list(r.raw(178, 6))
    h["msPerFrameByte"] = r.take("<B", 191)[0]
    h["headerCode"] = r.take("<h", 193)[0]
    h["inverseArea"] = r.take("<f", 195)[0]
    h["columnsMinusOneLow"] = r.take("<B", 199)[0]
    h["rowsMinusOneLow"] = r.take("<B", 200)[0]
    h["inverseAreaByte"] = r.take("<B", 203)[0]
    h["frameCountByte"] = r.take("<B", 205)[0]
    h["cellAreaCm2"] = r.take("<f", 206)[0]
    h["pressureDivider"] = r.take("<f", 210)[0]
    h["byte214"] = r.take("<B", 214)[0]
    h["exportCode"] = r.take("<B", 215)[0]
    h["columnsMinusOneHigh"] = r.take("<B", 216)[0]
    h["rowsMinusOneHigh"] = r.take("<B", 217)[0]
    h["frameCountMinusOne16"] = r.take("<h", 218)[0]
    h["frameCount16"] = r.take("<h", 220)[0]
    h["frameCountHigh"] = r.take("<h", 222)[0]
    h["msPerFrame"] = r.take("<f", 229)[0]
    h["float233"] = r.take("<f", 233)[0]
    h["quantCols"] = [list(r.raw(238 + 2 * k, 2)) for k in range(8)]
    h["columns"] = h["columnsMinusOneLow"] + 256 * h["columnsMinusOneHigh"] + 1
    h["rows"] = h["rowsMinusOneLow"] + 256 * h["rowsMinusOneHigh"] + 1
    h["frameCount"] = (h["frameCount16"] & 0xFFFF) + 65536 * h["frameCountHigh"]
    if r.raw(0, 6) != b"hulva\0":
        raise Broken("no sensor tag")
    return h


def read_frame(r, at, columns, rows):
    last_column, last_row, first_column, first_row = r.take("<4B", at)
    width = last_column - first_column + 1
    height = last_row - first_row + 1
    if width < 1 or height < 1 or last_column > columns or last_row > rows:
        raise Broken("frame at %d has the bounds %r" % (at, (last_column, last_row, first_column, first_row)))
    cells = list(r.raw(at + 4, width * height))
    grid = [0] * (columns * rows)
    for rr in range(height):
        for cc in range(width):
            grid[(first_column - 1 + cc) + (first_row - 1 + rr) * columns] = cells[cc + rr * width]
    return {"bounds": [last_column, last_row, first_column, first_row], "values": grid}, at + 4 + width * height


def read_geo_table(r, at):
    if r.raw(at, 6) != b"GEO:\0\0":
        raise Broken("no GEO: tag at %d" % at)
    g = {}
    g["columns"], g["rows"] = r.take("<2h", at + 6)
    g["pitchXCm"], g["pitchYCm"], g["meanCellAreaCm2"], g["pressureDivider"] = r.take("<4f", at + 10)
    g["integers"] = list(r.take("<7h", at + 28))
    g["colorNumbers"] = list(r.take("<18h", at + 42))
    g["field82"], g["field84"] = r.take("<2h", at + 82)
    g["msPerFrame"] = r.take("<f", at + 86)[0]
    g["comment"] = r.raw(at + 90, 512).hex()
    return g, at + 602


def read_geo_add(r, at):
    levels = list(r.take("<10f", at))
    cut_off = r.take("<f", at + 40)[0]
    if r.raw(at + 44, 6) != b"GEON\0\0":
        raise Broken("no GEON tag at %d" % (at + 44))
    return {"levels": levels, "cutOffkPa": cut_off}, at + 50


def read_graphics(r, at, cells):
    if r.raw(at, 8) != b"GEOMETR\0":
        raise Broken("no GEOMETR tag at %d" % at)
    p = at + 8
    x = list(r.take("<%df" % (5 * cells), p)); p += 20 * cells
    y = list(r.take("<%df" % (5 * cells), p)); p += 20 * cells
    areas = list(r.take("<%df" % cells, p)); p += 4 * cells
    labels = list(r.take("<%di" % cells, p)); p += 4 * cells
    left = r.raw(p, 33); right = r.raw(p + 33, 33)
    return {"x": x, "y": y, "areas": areas, "labels": labels, "leftName": left.hex(),
            "rightName": right.hex()}, p + 66


def read_objects(r, at):
    if r.raw(at, 7) != b"QZROBS\0":
        raise Broken("no QZROBS tag at %d" % at)
    count = r.take("<i", at + 11)[0]
    p = at + 15
    objects = []
    for _ in range(count):
        if r.raw(p, 7) != b"OBJ_1\0\0":
            raise Broken("no OBJ_1 tag at %d" % p)
        name = r.raw(p + 7, 50)
        kind = chr(r.take("<B", p + 111)[0])
        k = r.take("<i", p + 164)[0]
        numbers = list(r.take("<%di" % k, p + 172))
        objects.append({"name": text(name), "nameHex": name.hex(), "kind": kind, "sensorNumbers": numbers})
        p += 172 + 4 * k
    return objects, p


def read(data):
    r = Reader(data)
    header = read_header(r)
    calibration = list(r.raw(256, 256))
    n = header["frameCount"]
    index = list(r.take("<%di" % (n + 3), 512))
    frames = []
    at = 512 + 4 * (n + 3)
    for i in range(n):
        if index[i] != at:
            raise Broken("index slot %d holds %d, the frame starts at %d" % (i, index[i], at))
        frame, at = read_frame(r, at, header["columns"], header["rows"])
        frames.append(frame)
    if index[n] != at:
        raise Broken("index slot n holds %d, the frames end at %d" % (index[n], at))
    out = {"header": header, "calibrationTable": calibration, "index": index, "frames": frames}
    if at < len(data) and data[at:at + 4] == b"GEO:":
        out["geoTable"], at = read_geo_table(r, at)
    if at + 50 <= len(data) and data[at + 44:at + 48] == b"GEON":
        out["geoAdd"], at = read_geo_add(r, at)
    if at < len(data) and data[at:at + 7] == b"GEOMETR":
        out["graphicsTable"], at = read_graphics(r, at, header["columns"] * header["rows"])
    if at < len(data) and data[at:at + 6] == b"QZROBS":
        out["objects"], at = read_objects(r, at)
    if at != len(data):
        raise Broken("%d bytes follow the last section" % (len(data) - at))
    out["length"] = len(data)
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        print(json.dumps(read(data)))
    except Broken as error:
        print("broken: %s" % error, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
