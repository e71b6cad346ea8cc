#!/usr/bin/python3
"""A user's report, replayed through the command-line host loading the built bundle: noise at about
-20 dBFS, 0.5 s of a full-scale 100 Hz square in place of part of it, then more noise, as 16-bit
stereo, through "Broken Jukebox" with "Auto Gain" on. The output must come back to where the same
noise without the square settles: from 100 ms after the square no 50 ms window more than 4 dB above
it, from 300 ms none more than 6 dB below it, from 1.5 s every window within 1 dB. Rendered in blocks
of 512 and of 61 samples; prints the windows.

    autogain_after_square.py --host marrow-host --bundle "Copper Newt.vst3"
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 48000
SLICE = RATE // 20
ABOVE_DB, BELOW_DB, LATE_DB = 4.0, -6.0, 1.0


def material():
    rng = np.random.default_rng(7)
    noise = rng.standard_normal(3 * RATE) * 0.1
    lead = rng.standard_normal(2 * RATE) * 0.1
    t = np.arange(RATE // 2)
    square = 0.999 * np.sign(np.sin(2 * np.pi * 100 * t / RATE))
    tail = np.random.default_rng(11).standard_normal(12 * RATE) * 0.1
    start = int(1.5 * RATE)
    test = np.concatenate([lead[:start], square, noise, tail])
    reference = np.concatenate([lead, noise, tail])
    return test, reference, start + len(square)


def write_pcm16(path, x):
    pcm = np.trunc(np.clip(x, -1.0, 1.0) * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.stack([pcm, pcm], 1).tobytes())


def read_wav(path):
    data = open(path, "rb").read()
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif chunk == b"data":
            body = data[pos + 8:pos + 8 + size]
            break
        pos += 8 + size + (size & 1)
    tag, channels, _, _, _, bits = fmt
    if bits == 32:
        samples = np.frombuffer(body, "<f4")
    elif bits == 24:
        u = np.frombuffer(body, np.uint8).reshape(-1, 3).astype(np.int32)
        samples = ((u[:, 0] | (u[:, 1] << 8) | (u[:, 2] << 16)) << 8 >> 8) / 8388608.0
    else:
        samples = np.frombuffer(body, "<i2") / 32768.0
    return samples.reshape(-1, channels)[:, 0].astype(np.float64)


def render(a, folder, name, x, block):
    src, out = os.path.join(folder, name + ".wav"), os.path.join(folder, name + "-out.wav")
    write_pcm16(src, x)
    subprocess.run([a.host, a.bundle, "--in", src, "--program", "Broken Jukebox", "--block", str(block),
                    "--set", "Auto Gain=On", "--out", out], check=True, capture_output=True)
    return read_wav(out)


def window_db(y, at):
    return 10 * np.log10(np.mean(y[at:at + SLICE] ** 2) + 1e-30)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--bundle", required=True)
    a = p.parse_args()

    test, reference, end = material()
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for block in (512, 61):
            y = render(a, folder, f"test-{block}", test, block)
            r = render(a, folder, f"reference-{block}", reference, block)
            rows = []
            for at in range(end + RATE // 10, len(test) - SLICE, SLICE):
                rows.append(((at - end) / RATE, window_db(y, at) - window_db(r, at)))
            worst = max(d for t, d in rows)
            lowest = min(d for t, d in rows if t >= 0.3 - 1e-9)
            late = max(abs(d) for t, d in rows if t >= 1.5 - 1e-9)
            print(f"block {block}: worst {worst:+.1f} dB, lowest {lowest:+.1f} dB, from 1.5 s within {late:.2f} dB; "
                  f"settled {window_db(r, end + 2 * RATE):.1f} dBFS")
            print("  windows from 100 ms:", " ".join(f"{d:+.1f}" for t, d in rows[:60]))
            for ok, what in ((worst <= ABOVE_DB, f"no window more than {ABOVE_DB} dB above from 100 ms"),
                             (lowest >= BELOW_DB, f"no window more than {-BELOW_DB} dB below from 300 ms"),
                             (late <= LATE_DB, f"every window within {LATE_DB} dB from 1.5 s")):
                print(("ok   " if ok else "FAIL ") + f"block {block}: " + what)
                failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
