#!/usr/bin/env python3
"""Walks a .load file from its byte layout alone: every block between separators, the header
tables dumped by flatc, every chunk cut out, decrypted by openssl, inflated by zlib and dumped by
flatc. Prints one JSON summary. Arguments: file, schema folder, key hex, iv hex, work folder."""
import json, os, subprocess, sys, zlib

SEP = b"ZELVO-BUFFER-SEPARATOR"
path, schemas, key, iv, work = sys.argv[1:6]
data = open(path, "rb").read()


def dump(block, root, schema, name):
    raw = os.path.join(work, name + ".bin")
    open(raw, "wb").write(block)
    subprocess.run(["flatc", "--json", "--raw-binary", "--strict-json", "--defaults-json", "-o", work,
                    "--root-type", "quantorium.zelvo_buffers.raw." + root, "-I", schemas,
                    os.path.join(schemas, schema + ".fbs"), "--", raw], check=True, capture_output=True)
    return json.load(open(os.path.join(work, name + ".json")))


def block_at(p):
    q = data.index(SEP, p)
    return data[p:q], q + len(SEP)


summary = {"separators": [], "devices": []}
p = 0
while (q := data.find(SEP, p)) >= 0:
    summary["separators"].append(q)
    p = q + 1
index, p = block_at(0)
summary["indexLength"] = len(index)
devices = dump(index, "DeviceIndicesHeader", "device_index", "index")["deviceIndices"]
_, p = block_at(p)  # the rest of the reserved area
summary["firstSection"] = p
for d, entry in enumerate(devices):
    device = {"sectionStart": p, "index": entry}
    main, p = block_at(p)
    device["mainHeader"] = dump(main, "MainHeader", "drevix", f"main{d}")
    sensor, p = block_at(p)
    device["sensorHeader"] = dump(sensor, "SensorHeader", "drevix", f"sensor{d}")
    chunks, p = block_at(p)
    device["chunkIndex"] = dump(chunks, "MeasurementChunkIndicesHeader", "chunk_index", f"chunks{d}")["measurementChunkIndices"]
    extra, p = block_at(p)
    assert extra == b"", "the extra separator follows the chunk index at once"
    device["chunkAreaStart"] = p
    device["chunks"] = []
    for c, _ in enumerate(device["chunkIndex"]):
        start = p
        cipher, p = block_at(p)
        part = os.path.join(work, f"chunk{d}_{c}.bin")
        open(part, "wb").write(cipher)
        subprocess.run(["openssl", "enc", "-d", "-aes-128-ctr", "-nopad", "-K", key, "-iv", iv, "-in", part,
                        "-out", part + ".padded"], check=True, capture_output=True)
        padded = open(part + ".padded", "rb").read()
        assert padded[:2] == b"\x78\x01"
        drevix = dump(zlib.decompress(padded[:-padded[-1]]), "Drevix", "drevix", f"drevix{d}_{c}")
        device["chunks"].append({"start": start, "length": len(cipher), "drevix": drevix})
    closing, p = block_at(p)
    assert closing == b"", "a separator closes each section"
    device["sectionEnd"] = p - len(SEP)
    summary["devices"].append(device)
metadata, p = block_at(p)
summary["metadata"] = dump(metadata, "LoadFileMetadata", "load_file_metadata", "metadata")
summary["trailing"] = len(data) - p
print(json.dumps(summary))
