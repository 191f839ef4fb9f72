#!/usr/bin/python3
"""The link between copies, measured (bench/link_bench.cpp does the timing):
  - send to "（已送达）": two main windows on two hosts (network namespaces
    joined by a virtual cable); the sender times COUNT messages one after the
    other, each from the send until its line says "（已送达）" (the receiver
    confirms once the line is in its journal on disk);
  - a group of 250 copies of ours: a main window sends to all of them,
    ROUNDS times; the time until every one confirmed, the longest the window's
    event loop went without turning, and the memory and files the sessions
    added;
  - the start: what the window makes of the link before its first paint,
    and what loading libcrypto would cost a fresh process (the program
    leaves it to the identity module, loaded after the first paint).
Needs root (network namespaces).
Usage: sudo bench/link.py BUILD_DIR [COUNT] [ROUNDS]
  BUILD_DIR holds bin/link_bench, bin/start_floor, bin/start_floor_crypto
  and bin/start_floor_transfer
  (a release build)."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from e2e import Namespaces, fail, need_root  # noqa: E402

GROUP = 250
GROUP_FIRST = "127.0.1.1"


def figures(output):
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line and " " not in line)


def started(command, env):
    """A process that prints ready=1 once it runs."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               cwd=tempfile.mkdtemp(prefix="mirelo-bench-"))
    if process.stdout.readline().strip() != "ready=1":
        process.kill()
        fail(f"{command[-3:]} did not start: {process.stderr.read()}")
    return process


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()


def send_to_delivered(bench, env, count):
    with Namespaces(count=2, subnet="10.81.0") as hosts:
        a_ip, b_ip = hosts.addresses
        receiver = started(hosts.prefix(1, "PCB") + [bench, "window", "PCB", a_ip], env)
        try:
            result = subprocess.run(hosts.prefix(0, "PCA") + [bench, "send", "PCA", b_ip, str(count)], env=env,
                                    capture_output=True, text=True, timeout=600)
        finally:
            stop(receiver)
        if result.returncode != 0:
            fail(f"send: {result.stderr}")
        out = figures(result.stdout)
        print(f"send to （已送达） between two hosts, {out['messages']} messages: median {out['median_ms']} ms, "
              f"99th percentile {out['p99_ms']} ms, longest {out['max_ms']} ms (goal: under 5 ms); "
              f"the first, with the TLS session made: {out['first_with_handshake_ms']} ms")


def group_send(bench, env, rounds):
    with Namespaces(count=1, subnet="10.82.0") as hosts:
        prefix = hosts.prefix(0, "PCA")
        peers = started(prefix + [bench, "peers", GROUP_FIRST, str(GROUP)], env)
        try:
            result = subprocess.run(prefix + [bench, "group", GROUP_FIRST, str(GROUP), str(rounds)], env=env,
                                    capture_output=True, text=True, timeout=600)
        finally:
            stop(peers)
        if result.returncode != 0:
            fail(f"group: {result.stderr}")
        print(f"a group of {GROUP} copies of ours:")
        for line in result.stdout.splitlines():
            print("  " + line)


def to_main_ms(command):
    """From the start of a process to its main(), as it reports it."""
    start = time.monotonic_ns()
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    return (int(figures(out)["main_ns"]) - start) / 1e6


def start_cost(bench, floor, floor_crypto, floor_transfer, runs=200):
    out = figures(subprocess.run([bench, "start", "1000"], capture_output=True, text=True, check=True).stdout)
    made = float(out["link_made_before_first_paint_median_ms"])
    # The Qt libraries alone against the same with libcrypto, one after the
    # other, so that the machine's load falls on both alike.
    without, within, transfer = [], [], []
    for _ in range(runs):
        without.append(to_main_ms([floor]))
        within.append(to_main_ms([floor_crypto]))
        transfer.append(to_main_ms([floor_transfer]))
    loaded = statistics.median(b - a for a, b in zip(without, within))
    print(f"start: libssl, libcrypto and libxxhash, which the transfers' data path links, would add "
          f"{statistics.median(b - a for a, b in zip(without, transfer)):.3f} ms before main() "
          f"(median of {runs} triples): the module mirelo-transfer that holds them is loaded by the first transfer")
    program = os.path.join(os.path.dirname(bench), "mirelo-chat")
    needed = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    linked = [name for name in ("libssl", "libcrypto", "libxxhash") if f"[{name}." in needed]
    print(f"start: the program links {', '.join(linked) if linked else 'none of them'}")
    print(f"start: the link made in FormCreate {made:.4f} ms (median of 1000), added before the first paint "
          f"(goal: under 1 ms); libcrypto, were the program to link it, would add {loaded:.3f} ms before main() to "
          f"a process that loads the program's Qt libraries ({statistics.median(without):.2f} ms without, median of "
          f"{runs} pairs): the identity module that holds it is loaded after the first paint")

    def opened(*how):
        return [float(figures(subprocess.run([bench, "open", *how], capture_output=True, text=True,
                                             cwd=tempfile.mkdtemp(), check=True).stdout)["open_on_window_thread_ms"])
                for _ in range(10)]

    warm, cold = opened(), opened("cold")
    print(f"after the first paint, the identity read away from the window: the link's start on the window's thread "
          f"{statistics.median(warm):.2f} ms (median of 10 fresh processes, the longest {max(warm):.2f} ms); "
          f"{statistics.median(cold):.2f} ms if the TLS backend were not loaded beside the identity")


def main():
    if len(sys.argv) < 2:
        fail(__doc__)
    need_root()
    build = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    bench = os.path.join(build, "bin", "link_bench")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    start_cost(bench, *(os.path.join(build, "bin", name)
                        for name in ("start_floor", "start_floor_crypto", "start_floor_transfer")))
    send_to_delivered(bench, env, count)
    group_send(bench, env, rounds)


if __name__ == "__main__":
    main()
