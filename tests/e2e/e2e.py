"""Helpers for the end-to-end tests: an X server with a window manager,
network namespaces as hosts, and the real program started in them."""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def skip(reason):
    # ctest treats exit code 77 as skipped (SKIP_RETURN_CODE)
    print("SKIP: " + reason, flush=True)
    sys.exit(77)


def need_root():
    if os.geteuid() != 0:
        skip("needs root (network namespaces, port 80)")


def wait_for(condition, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


class Display:
    """Xvfb on a free display number with openbox as window manager."""

    def __init__(self, width=1024, height=768):
        self.size = f"{width}x{height}x24"
        self.number = None
        self.processes = []

    def __enter__(self):
        for n in range(90, 190):
            if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                self.number = n
                break
        else:
            fail("no free X display number")
        self.name = f":{self.number}"
        self.processes.append(subprocess.Popen(
            ["Xvfb", self.name, "-screen", "0", self.size, "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{self.number}"), what="Xvfb")
        self.processes.append(subprocess.Popen(
            ["openbox", "--sm-disable"], env=self.env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: self.xprop_root("_NET_SUPPORTING_WM_CHECK"), what="openbox")
        return self

    def __exit__(self, *exc):
        for p in reversed(self.processes):
            p.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                p.wait(5)
            if p.poll() is None:
                p.kill()

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=self.name, QT_QPA_PLATFORM="xcb")
        env.update(extra)
        return env

    def run(self, *args):
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True)

    def xprop_root(self, atom):
        out = self.run("xprop", "-root", atom).stdout
        return "not found" not in out and "=" in out or "#" in out

    def windows(self, name, pid=None):
        args = ["xdotool", "search", "--onlyvisible"]
        if pid is not None:
            args += ["--pid", str(pid)]
        args += ["--name", name]
        return [w for w in self.run(*args).stdout.split() if w]

    def wait_window(self, name, pid=None, timeout=20.0):
        return wait_for(lambda: (self.windows(name, pid) or [None])[0], timeout, f"window {name!r}")

    def window_state(self, window):
        return self.run("xprop", "-id", window, "_NET_WM_STATE").stdout

    def active_window(self):
        return self.run("xdotool", "getactivewindow").stdout.strip()

    def key(self, window, *keys):
        self.run("xdotool", "windowactivate", "--sync", window)
        self.run("xdotool", "key", "--window", window, *keys)

    def screenshot(self, grabber, path):
        subprocess.run([grabber, path], env=self.env(), check=True, timeout=30)


class Program:
    """The real program, started in a folder of its own."""

    def __init__(self, binary, env, cwd=None, prefix=()):
        self.cwd = cwd or tempfile.mkdtemp(prefix="mirelo-e2e-")
        self.log = open(os.path.join(self.cwd, "..", os.path.basename(self.cwd) + ".log"), "w")
        self.process = subprocess.Popen(list(prefix) + [binary], cwd=self.cwd, env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    @property
    def pid(self):
        return self.process.pid

    def wait(self, timeout=20.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            fail(f"program {self.pid} did not end")

    def kill(self):
        if self.process.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(5)
        self.log.close()

    def files(self):
        return sorted(os.listdir(self.cwd))


def port_is_free(port, address="0.0.0.0"):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind((address, port))
            return True
        except OSError:
            return False


def arguments():
    """The test's arguments: the program and the folder of helper programs."""
    if len(sys.argv) < 2:
        fail("usage: test.py PROGRAM [HELPERS_DIR]")
    program = sys.argv[1]
    helpers = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(program)
    if not shutil.which("Xvfb") or not shutil.which("xdotool") or not shutil.which("openbox"):
        fail("Xvfb, openbox and xdotool are needed (scripts/install-deps.sh installs them)")
    return program, helpers
