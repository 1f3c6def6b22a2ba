#!/usr/bin/env python3
"""Walks a .tesmar container with nothing but `struct`, as an outside check of the writer.

Recomputes the reserve from the lengths of the first three blocks, finds every device block from
the device-index offsets, checks the separators that must follow each block and chunk, and prints
the layout as JSON. Exits with 1 and a message on the first mismatch.
"""
import json
import struct
import sys

SEPARATOR = b"ZELVO-BUFFER-SEPARATOR"
S = len(SEPARATOR)


class Mismatch(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Mismatch(message)


def table_field(buf, table, slot):
    """Absolute position of a table field, or None when it is absent."""
    vtable = table - struct.unpack_from("<i", buf, table)[0]
    vtable_size = struct.unpack_from("<H", buf, vtable)[0]
    entry = 4 + 2 * slot
    if entry >= vtable_size:
        return None
    offset = struct.unpack_from("<H", buf, vtable + entry)[0]
    return table + offset if offset else None


def int64_field(buf, table, slot):
    at = table_field(buf, table, slot)
    return struct.unpack_from("<q", buf, at)[0] if at is not None else 0


def table_vector(buf, table, slot):
    at = table_field(buf, table, slot)
    if at is None:
        return []
    vector = at + struct.unpack_from("<I", buf, at)[0]
    count = struct.unpack_from("<I", buf, vector)[0]
    elements = vector + 4
    return [elements + 4 * i + struct.unpack_from("<I", buf, elements + 4 * i)[0] for i in range(count)]


def root(buf):
    return struct.unpack_from("<I", buf, 0)[0]


def block_at(data, start):
    end = data.find(SEPARATOR, start)
    expect(end >= 0, "no separator after the block at %d" % start)
    return data[start:end], end


def walk(data):
    magic, major, minor = struct.unpack_from(">I", data, 0)[0], *struct.unpack_from("<HH", data, 4)
    expect(magic == 0x098DD014, "magic number %x" % magic)
    position = 8
    lengths = []
    for _ in range(3):
        block, end = block_at(data, position)
        lengths.append(len(block))
        position = end + S
    device_index, end = block_at(data, position)
    entries = [(int64_field(device_index, e, 0), int64_field(device_index, e, 1))
               for e in table_vector(device_index, root(device_index), 0)]
    n = len(entries)
    reserve = 64 * n + sum(lengths) + 4 * S
    expect(len(device_index) <= 64 * n, "device index of %d bytes for %d devices" % (len(device_index), n))
    zero_fill = data[end + S:8 + reserve]
    expect(len(zero_fill) == 64 * n - len(device_index), "zero fill of %d bytes" % len(zero_fill))
    expect(zero_fill == bytes(len(zero_fill)), "the zero fill holds other bytes")
    expect(data[8 + reserve:8 + reserve + S] == SEPARATOR, "no separator ends the reserve")
    area = 8 + reserve + S

    devices = []
    expected_start = 0
    for info_start, measurement_end in entries:
        expect(info_start == expected_start, "device starts at %d, expected %d" % (info_start, expected_start))
        sensor_header, end = block_at(data, area + info_start)
        frame_count = struct.unpack_from("<I", sensor_header, table_field(sensor_header, root(sensor_header), 3))[0] \
            if table_field(sensor_header, root(sensor_header), 3) is not None else 0
        chunk_index, end = block_at(data, end + S)
        chunk_base = end + S
        chunks = []
        next_frame = 0
        next_offset = 0
        for c in table_vector(chunk_index, root(chunk_index), 0):
            first, last, start, stop = (int64_field(chunk_index, c, i) for i in range(4))
            expect(first == next_frame, "chunk starts at frame %d, expected %d" % (first, next_frame))
            expect(start == next_offset, "chunk starts at byte %d, expected %d" % (start, next_offset))
            expect(data[chunk_base + stop:chunk_base + stop + S] == SEPARATOR, "no separator after a chunk")
            expect(data.find(SEPARATOR, chunk_base + start) == chunk_base + stop, "a separator inside a chunk")
            chunks.append({"firstFrame": first, "lastFrame": last, "byteOffsetStart": start, "byteOffsetEnd": stop})
            next_frame = last + 1
            next_offset = stop + S
        expect(chunks, "a device without chunks")
        expect(frame_count == next_frame, "frame count %d, chunks hold %d" % (frame_count, next_frame))
        expect(area + measurement_end == chunk_base + next_offset, "device ends at %d" % measurement_end)
        expect(data[area + measurement_end:area + measurement_end + S] == SEPARATOR, "no device separator")
        devices.append({"byteOffsetOfDeviceInfoStart": info_start, "byteOffsetOfMeasurementEnd": measurement_end,
                        "frameCount": frame_count, "chunks": chunks})
        expected_start = measurement_end + S
    metadata, end = block_at(data, area + expected_start)
    expect(end + S == len(data), "bytes after the metadata block")
    return {"version": [major, minor], "blockLengths": lengths, "deviceIndexLength": len(device_index),
            "reserve": reserve, "deviceAreaStart": area, "devices": devices, "metadataLength": len(metadata)}


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        print(json.dumps(walk(data)))
    except (Mismatch, struct.error) as error:
        print("mismatch: %s" % error)
        sys.exit(1)


if __name__ == "__main__":
    main()
