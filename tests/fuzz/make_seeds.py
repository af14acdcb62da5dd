#!/usr/bin/python3
"""Writes each fuzz target's seed corpus into <out>/<target>/: small cases taken from the tests'
fixtures (the Fluent corpus files, and answers, files and messages the tests use)."""
import io
import json
import pathlib
import struct
import sys
import tarfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent


def seeds():
    yield "fuzz_json", [b'{"a":[1,2.5,-3e2,true,false,null],"b":{"c":"\\u00e9\\n"}}', b'[]', b'"x"', b'{"a":1,"a":2}',
                        b'{"a":1} x', b'1e400', b'[' * 40]
    yield "fuzz_fluent", [p.read_bytes() for p in sorted((ROOT / "tests/core/fluent_corpus").glob("*.ftl"))]
    yield "fuzz_outside_text", [
        b'server said 500: oops\nVesmor: a forged second line',
        b'{"token":"abc","put_url":"https://s/p?X-Amz-Date=1&X-Amz-Signature=sig"}',
        b'no such key: /put/clips/01.mp4?X-Amz-Signature=secret', b'token=abc&next=1', b'\x1b[31m\xff\xfe']
    answers = [
        (0, {"bins": {"front_low": {"have": 1, "want": 3}}, "ready": False}),
        (1, {"core": {}, "places": [], "voice": {}}),
        (2, {"base_url": "https://api.vesmor.com", "user_id": "u", "token": "t", "email": "e@x.y"}),
        (3, {"upload_id": "up-7", "put_url": "https://s/main?X-Amz-Date=1", "put_parts": {"windows.json": ["https://s/w"]},
             "part_bytes": 5242880}),
        (4, {"version": "3", "sha256": "00" * 32, "bytes": 12}),
        (5, {"moments": [{"id": "m1", "url": "https://s/m1.jpg", "at": 1}]}),
        (6, {"version": 7, "url": "https://s/m.onnx", "sha256": "00" * 32, "bytes": 12, "created_at": "2026-01-02T03:04:05Z"}),
        (7, {"id": "u", "email": "e@x.y", "birth_date": None}),
        (8, {"job_id": "look-job-1", "state": "training", "progress": 0.5, "eta_s": 30, "message": None}),
        (9, {"id": "m1", "url": "https://s/m1.jpg"}),
    ]
    yield "fuzz_cloud_answers", [bytes([k]) + json.dumps(v).encode() for k, v in answers]
    yield "fuzz_collect_files", [
        b'\x00' + json.dumps({"upload_id": "up-7", "put_url": "https://s/main?X-Amz-Date=1", "put_done": False,
                              "put_parts": {"clips/01.mp4": ["https://s/c"]}, "part_bytes": 5, "parts_done": {}}).encode(),
        b'\x01' + b'[{"folder":"20260101_120000","run":"r1","started":1,"state":"sent"}]',
        b'\x02' + b'{"fps":30.0,"windows":[{"name":"front","from":0,"to":90}]}',
        b'\x03' + b'{"version":1,"fps":30.0,"w":2,"h":2,"n":1,"student":false,"cols":{"pts_ms":[0.0],"head":[null],'
                  b'"head_p":[null],"crop_x":[null],"fade":[null],"face":[false]},"frames":[]}',
    ]
    header = json.dumps({"a.x": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]},
                         "__metadata__": {"format": "pt"}}).encode()
    yield "fuzz_safetensors", [struct.pack("<Q", len(header)) + header + struct.pack("<2f", 1.0, -2.0)]
    signature = "untrusted comment: x\nRUT\ntrusted comment: y\nZZ\n"
    release = {"version": "1.2.3", "notes": "n", "pub_date": "2026-01-01T00:00:00Z",
               "platforms": {"linux-x86_64": {"url": "https://example.test/a.tar.gz", "signature": signature}}}
    yield "fuzz_update", [b'\x00' + json.dumps(release).encode(), b'\x01' + signature.encode(),
                          b'\x02' + b'RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3', b'\x03' + b'1.2.3-rc.1+b7']
    archives = []
    for mode in ("w", "w:gz"):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode=mode) as tar:
            for name, text in (("Vesmor/bin/vesmor", b"#!/bin/sh\n"), ("Vesmor/share/a.txt", b"a")):
                info = tarfile.TarInfo(name)
                info.size = len(text)
                info.mode = 0o755
                tar.addfile(info, io.BytesIO(text))
            link = tarfile.TarInfo("Vesmor/link")
            link.type = tarfile.SYMTYPE
            link.linkname = "../outside"
            tar.addfile(link)
        archives.append(buffer.getvalue())
    yield "fuzz_archive", archives

    chat = ('{"messages":[{"who":"her","text":"m0"},{"who":"us","text":"m1"}],"transforms":[{"id":"face.jaw",'
            '"amount":2,"text":"jaw"}],"picture":"P","other":"O","round":2,"after":2,"crop":"crop2.png","at":{"x":3},'
            '"pics":["r2_1.png","r2_2.png"],"turns":["t2_l.png",null],"sides":[[null,null],["r2_2l.png","r2_2r.png"]],'
            '"desc":["P","O"],"kept":2,"seq":2,"filters":[{"round":2,"i":2,"model":"/m/f22.bin"}]}')
    settings = {"enabled": True, "camera": "", "theme": "dark", "shape": {"model": False, "fresh": False, "jobs": []}}
    voices = {"wanted": "v1", "list": [{"id": "v1", "name": "V", "values": {"voice.pitch": 30}}]}
    looks = {"lookId": "default", "sliders": True,
             "looks": [{"id": "default", "name": "Default", "values": {"light.warmth": 3}, "preset": "p"}]}
    approve = {"pick": "r1_2.png", "seq": 7, "items": [
        {"still": {"name": "20260101_1", "cells": ["front", "left"], "light": "even", "at": 42, "framed": True,
                   "place": "home"}, "before": "b0_1.jpg", "after": "a0_3.png", "error": None},
        {"still": None, "before": "b1_1.jpg", "after": None, "error": "It didn't come."}], "swapped": ["20251231_9"]}
    call = {"id": "c1", "started_at": 1.5, "seconds": 30, "look_seconds": 0, "hair_seconds": 0}
    yield "fuzz_app_files", [b'\x00' + chat.encode(), b'\x01' + json.dumps(settings).encode(),
                             b'\x02' + json.dumps(voices).encode(), b'\x03' + json.dumps(looks).encode(),
                             b'\x04' + json.dumps(approve).encode(),
                             b'\x05' + json.dumps({"open": call, "done": [call]}).encode()]

    def message(kind, serial, obj, body=b""):
        return struct.pack("<4I", int.from_bytes(kind, "big"), 16 + len(body), serial, obj) + body
    yield "fuzz_camera_messages", [message(b"pget", 1, 2, struct.pack("<I", int.from_bytes(b"lnam", "big"))),
                                   message(b"enqu", 2, 3, struct.pack("<IqQ", 0, -1, 33))]

    # Conversations with the camera's service: each packet after its 2-byte length.
    def packets(*messages):
        return b"".join(struct.pack("<H", len(m)) + m for m in messages)
    code = lambda text: int.from_bytes(text, "big")  # codes read as four letters
    yield "fuzz_camera_service", [
        packets(message(b"pget", 1, 1, struct.pack("<I", code(b"dev#"))), message(b"pget", 2, 2, struct.pack("<I", code(b"lnam"))),
                message(b"pget", 3, 3, struct.pack("<I", code(b"pfta"))), message(b"pget", 4, 4, struct.pack("<I", code(b"aprp")))),
        packets(message(b"pset", 1, 3, struct.pack("<Ii", code(b"afmt"), 1)), message(b"strt", 2, 3),
                message(b"stop", 3, 3)),
        packets(message(b"strt", 1, 4), message(b"breg", 2, 4, struct.pack("<IIII", 7, 1280, 720, 0)),
                message(b"enqu", 3, 4, struct.pack("<IqQ", 7, 33, 1)), message(b"stop", 4, 4)),
    ]

    # The handshake's messages as the broker and its clients send them, and rings: header fields
    # from "rate" on (kind 8: read), the whole header (kind 10), read then written (kind 12).
    magic, request_id, reply_id = 0x434D5A56, 0x767A6D01, 0x767A6D65
    request = struct.pack("<10I", 0x1513, 40, 0, 0, 0, request_id, magic, 1, 1, 0)
    reply = struct.pack("<9IHBBiIQ", 0x80000013, 56, 0, 0, 0, reply_id, 1, 1, 0, 0, 0x13, 0, 0, 1, 69632)
    positions = struct.pack("<IIQqqqQ", 48000, 1, 1, 0, 960, 960, 0) + bytes(64)
    header = struct.pack("<4I", magic, 1, 16384, 128) + positions
    yield "fuzz_mic_ring", [b'\x00' + request, b'\x01' + reply,
                            b'\x08' + positions + struct.pack("<IqH", 48000, 480, 480),
                            b'\x0a' + header + struct.pack("<IqH", 48000, 0, 960),
                            b'\x0c' + positions + struct.pack("<IqHq", 48000, 960, 480, 1000)]


def main(out):
    out = pathlib.Path(out)
    for target, cases in seeds():
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        for i, case in enumerate(cases):
            (folder / f"seed-{i:02d}").write_bytes(case)


if __name__ == "__main__":
    main(sys.argv[1])
