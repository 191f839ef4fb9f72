#!/usr/bin/python3
"""Start-up against the floor: the program and a bare window of the same
widgets (bare_window), launched alternately under one Xvfb with openbox.
For each launch: the time from the start to the first paint (the X server's
damage events, through first_paint) and the processor time used until then,
the shared libraries mapped then, and the resident memory once idle (/proc).
On a busy machine the processor time is the steadier of the two. Prints the medians and both ratios.
Needs root (the program runs in a network namespace of its own, where it
may take port 80).
Usage: sudo bench/startup.py BUILD_DIR [RUNS] [IDLE_SECONDS]
  BUILD_DIR holds bin/mirelo-chat, bin/bare_window and bin/first_paint
  (a release build: see the README)."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from e2e import Display, Namespaces, fail, need_root, private_program  # noqa: E402

# The first damage at least this large is a window's first paint, not a
# cursor or a tray icon.
MIN_PAINT_AREA = 100 * 100


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    fail(f"no resident memory for {pid}")


def shared_libraries(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return len({line.split()[-1] for line in maps if ".so" in line.split()[-1]})


def stop(pid):
    """Ends a launch (the program stores and says goodbye on SIGTERM) and
    waits until it is gone: the next launch must not meet it."""
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().split(") ")[1].startswith("Z"):
                    return
        except FileNotFoundError:
            return
        time.sleep(0.02)
    os.kill(pid, 9)


def launch(display, hosts, tool, binary, cwd, idle):
    out = subprocess.run(["ip", "netns", "exec", hosts.names[0], tool, str(MIN_PAINT_AREA), binary],
                         cwd=cwd, env=display.env(), capture_output=True, text=True, timeout=60)
    values = dict(item.split("=", 1) for item in out.stdout.split() if "=" in item)
    if "pid" not in values:
        fail(f"{binary} did not start: {out.stderr.strip()}")
    pid = int(values["pid"])
    if out.returncode != 0:
        stop(pid)
        fail(f"{binary} painted nothing within 30 s")
    libraries = shared_libraries(pid)
    time.sleep(idle)
    rss = resident_kib(pid)
    stop(pid)
    return float(values["first_paint_ms"]), rss, libraries, float(values["cpu_ms"])


def main():
    need_root()
    if len(sys.argv) < 2:
        fail(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    idle = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
    tool = os.path.join(build, "bin", "first_paint")
    candidates = {"program": private_program(os.path.join(build, "bin", "mirelo-chat")),
                  "bare": os.path.join(build, "bin", "bare_window")}
    folders = {name: tempfile.mkdtemp(prefix=f"mirelo-startup-{name}-") for name in candidates}
    figures = {name: [] for name in candidates}
    with Display() as display, Namespaces() as hosts:
        # A first launch of each, not counted: the address book and the
        # settings file exist afterwards, and the files are in the page cache.
        for name, binary in candidates.items():
            launch(display, hosts, tool, binary, folders[name], 0.5)
        for _ in range(runs):
            for name, binary in candidates.items():
                figures[name].append(launch(display, hosts, tool, binary, folders[name], idle))
    medians = {}
    for name, rows in figures.items():
        paint, rss, libraries, cpu = (statistics.median(row[i] for row in rows) for i in range(4))
        medians[name] = (paint, rss, cpu)
        print(f"{name}: first_paint_ms={paint:.1f} (min {min(r[0] for r in rows):.1f}, "
              f"max {max(r[0] for r in rows):.1f}) cpu_ms={cpu:.1f} idle_rss_kB={rss:.0f} "
              f"shared_libraries={libraries:.0f}")
    program, bare = medians["program"], medians["bare"]
    print(f"runs={runs} first_paint_ratio={program[0] / bare[0]:.3f} (goal <= 1.05) "
          f"cpu_to_first_paint_ratio={program[2] / bare[2]:.3f} "
          f"idle_rss_ratio={program[1] / bare[1]:.3f} (goal <= 1.15)")
    # Launches side by side share the machine's state of the moment: the
    # spread of their ratios says how far the medians above can be trusted.
    for name, column in (("first_paint", 0), ("cpu_to_first_paint", 3)):
        ratios = sorted(p[column] / b[column] for p, b in zip(figures["program"], figures["bare"]))
        quarter = len(ratios) // 4
        print(f"{name} ratio of each pair: median {statistics.median(ratios):.3f}, "
              f"middle half {ratios[quarter]:.3f} to {ratios[-1 - quarter]:.3f}")


if __name__ == "__main__":
    main()
