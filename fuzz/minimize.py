#!/usr/bin/env python3
"""Shrinks an input that makes the load fuzzer fail, keeping the failure.

    fuzz/minimize.py build-fuzz/load_fuzzer INPUT OUTPUT

The failure is the fuzzer's "check failed" line (without the choice of
change) or the sanitizer's summary line. The change the fuzzer makes is held
fixed through QV_FUZZ_K, so that shrinking the input does not change what is
done to it; OUTPUT.hex receives the result as hex text with that setting in
its first line, which fuzz/replay.sh reads. Bytes are removed in ever smaller
runs, then set to zero one at a time where that keeps the failure, so that
only the bytes that matter stay nonzero.
"""
import os
import re
import subprocess
import sys
import tempfile


def choice(data):
    """The fuzzer's own choice of change for data: its 32-bit FNV-1a hash."""
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def failure(binary, data, env):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    try:
        run = subprocess.run([binary, path], env=env, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "timeout"
    finally:
        os.unlink(path)
    text = run.stderr.decode("latin-1")
    m = re.search(r"load_fuzzer check failed: (.*?) \(QV_FUZZ_K=\d+\)", text)
    if m:
        return m.group(1)
    m = re.search(r"SUMMARY: (\w+Sanitizer: [\w-]+ [^\s]*)", text)
    if m:
        return m.group(1)
    if run.returncode != 0:
        return "exit %d" % run.returncode
    return None


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    binary, source, target = sys.argv[1:]
    data = open(source, "rb").read()
    env = dict(os.environ)
    env.pop("QV_FUZZ_TRACE", None)
    if "QV_FUZZ_K" not in env:
        env["QV_FUZZ_K"] = str(choice(data))
    want = failure(binary, data, env)
    if want is None:
        sys.exit("the input does not fail")
    print("failure:", want, "| QV_FUZZ_K=%s" % env["QV_FUZZ_K"])

    step = len(data) // 2
    while step >= 1:
        at = 0
        while at < len(data):
            trial = data[:at] + data[at + step:]
            if failure(binary, trial, env) == want:
                data = trial
            else:
                at += step
        print("runs of %d: %d bytes" % (step, len(data)))
        step //= 2
    for at in range(len(data)):
        if data[at] != 0:
            trial = data[:at] + b"\0" + data[at + 1:]
            if failure(binary, trial, env) == want:
                data = trial
    open(target, "wb").write(data)
    with open(target + ".hex", "w") as f:
        f.write("# %s\n" % want)
        f.write("# QV_FUZZ_K=%s\n" % env["QV_FUZZ_K"])
        for at in range(0, len(data), 16):
            f.write(data[at:at + 16].hex() + "\n")
    print("%d bytes in %s and %s.hex" % (len(data), target, target))


if __name__ == "__main__":
    main()
