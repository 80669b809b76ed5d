#!/usr/bin/env python3
"""Ctrl+C, and a kill, while a page's temporary waits for its commit.

A program under Wine receives Ctrl+C the way Wine delivers it: the Unix
SIGINT becomes the console's CTRL_C_EVENT, which the program's handler gets.
So the test sends the signals from here, to the test program run as the
child of its own kill tests (--stage-and-wait stages a page, says "staged",
then waits):

  console_events.py WINE PAGEFILES_WIN32_TEST_EXE

For each signal: the temporary is gone, the page is as it was, and a Ctrl+C
ends the program as Windows ends one (STATUS_CONTROL_C_EXIT).
"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

CONTROL_C_EXIT = 0xC000013A


def strays(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".velqor-"))


def case(wine, exe, sig):
    failures = []
    with tempfile.TemporaryDirectory(prefix="velqor-console-") as folder:
        page = os.path.join(folder, "page.html")
        with open(page, "wb") as f:
            f.write(b"<p>kept</p>")
        child = subprocess.Popen(
            [wine, exe, "--stage-and-wait", "Z:" + folder.replace("/", "\\")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([child.stdout], [], [], 120)
        line = child.stdout.readline() if ready else b""
        if line.strip() != b"staged":
            child.kill()
            child.wait()
            return [f"{sig.name}: the child never staged its page ({line!r})"]
        if len(strays(folder)) != 1:
            failures.append(f"{sig.name}: expected the staged temporary, found {strays(folder)}")
        os.kill(child.pid, sig)
        try:
            status = child.wait(120)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            return failures + [f"{sig.name}: the child did not end"]
        # A killed process's handles are closed by the wineserver as it
        # notices the death; the name leaves with the last of them.
        deadline = time.monotonic() + 10
        while strays(folder) and time.monotonic() < deadline:
            time.sleep(0.05)
        if strays(folder):
            failures.append(f"{sig.name}: left {strays(folder)}")
        with open(page, "rb") as f:
            if f.read() != b"<p>kept</p>":
                failures.append(f"{sig.name}: the page changed")
        if sig == signal.SIGINT and status != CONTROL_C_EXIT & 0xFF:
            failures.append(f"SIGINT: exit status {status}, not STATUS_CONTROL_C_EXIT's "
                            f"{CONTROL_C_EXIT & 0xFF}")
        if sig == signal.SIGKILL and status != -signal.SIGKILL:
            failures.append(f"SIGKILL: exit status {status}")
    return failures


def main():
    wine, exe = sys.argv[1:3]
    failures = []
    for sig in (signal.SIGINT, signal.SIGKILL):
        found = case(wine, exe, sig)
        print(f"{sig.name}: {'ok' if not found else 'FAILED'}")
        failures += found
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
