"""Helpers for the end-to-end tests: an X server with a window manager,
network namespaces as hosts, and the real program started in them."""

import atexit
import contextlib
import datetime
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from verdict import fail, skip  # noqa: E402,F401


def need_root():
    if os.geteuid() != 0:
        skip("needs root (network namespaces, port 80)")


@contextlib.contextmanager
def within_one_day():
    """For a test of what is stored under today's date: a run that fails
    after midnight passed during it proves nothing (its lines went under the
    day before, the viewer opens on the new day) and is skipped instead."""
    started = datetime.date.today()
    try:
        yield
    except SystemExit as ended:
        if ended.code != 0 and datetime.date.today() != started:
            skip("the date changed during the test")
        raise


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

    def __init__(self, width=1024, height=768, accessible=False):
        self.size = f"{width}x{height}x24"
        self.number = None
        self.processes = []
        self.accessible = accessible
        self.extra_env = {}

    def __enter__(self):
        # What started before a failure is stopped again, not left behind.
        try:
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self):
        # Xvfb picks a free display number itself and reports it once it
        # listens: tests that start at the same time never share a display.
        read_end, write_end = os.pipe()
        try:
            self.processes.append(subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size, "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as reported:
            number = reported.readline().strip()
        if not number.isdigit():
            fail("Xvfb did not start")
        self.number = int(number)
        self.name = f":{self.number}"
        self.processes.append(subprocess.Popen(
            ["openbox", "--sm-disable"], env=self.env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # A busy machine can take a while to start the window manager.
        wait_for(lambda: self.xprop_root("_NET_SUPPORTING_WM_CHECK"), timeout=30.0, what="openbox")
        if self.accessible:
            self.start_accessibility_bus()

    def start_accessibility_bus(self):
        """A D-Bus session on a path socket (reachable from other network
        namespaces, unlike an abstract one) with the AT-SPI bus, so that an
        outside observer reads the program as a screen reader would."""
        runtime = tempfile.mkdtemp(prefix="mirelo-a11y-")
        os.chmod(runtime, 0o700)
        bus = f"unix:path={runtime}/bus"
        self.extra_env = {"XDG_RUNTIME_DIR": runtime, "DBUS_SESSION_BUS_ADDRESS": bus,
                          "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
        self.processes.append(subprocess.Popen(
            ["dbus-daemon", "--session", "--address=" + bus, "--nofork"],
            env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(f"{runtime}/bus"), what="D-Bus session")
        self.processes.append(subprocess.Popen(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
            env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # The observer (this process) talks to the same buses.
        os.environ.update(self.env())
        wait_for(lambda: os.path.exists(f"{runtime}/at-spi"), what="AT-SPI bus")

    def start_tray(self):
        """The trayer tray host at the bottom of the screen; stopped with the display."""
        tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                 "--height", "24"], env=self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(tray)
        return tray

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
        # No session bus unless the test starts one: programs would start
        # (and leave behind) one of their own.
        env.setdefault("DBUS_SESSION_BUS_ADDRESS", "disabled:")
        env.update(self.extra_env)
        env.update(extra)
        return env

    def run(self, *args):
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True)

    def pointer(self):
        fields = dict(line.split("=", 1) for line in self.run("xdotool", "getmouselocation", "--shell").stdout.split())
        return int(fields["X"]), int(fields["Y"])

    def move_pointer(self, x, y):
        """Moves the pointer to (x, y) and waits until it is there. Only when
        it is elsewhere: xdotool's --sync waits for a motion, and when the
        pointer is there already none comes and it gives up after 15 s."""
        if self.pointer() != (x, y):
            self.run("xdotool", "mousemove", "--sync", str(x), str(y))

    def click_at(self, x, y, *click):
        """Clicks at (x, y); click is what xdotool's click takes ("3", or
        "--repeat", "2", "1")."""
        self.move_pointer(x, y)
        self.run("xdotool", "click", *click)

    def xprop_root(self, atom):
        out = self.run("xprop", "-root", atom).stdout
        return "not found" not in out and "=" in out or "#" in out

    def windows(self, name, pid=None):
        """Visible client windows whose title matches name (a regular
        expression), of the process pid when given; the window manager's
        frames carry no process id and are left out."""
        found = self.run("xdotool", "search", "--onlyvisible", "--name", name).stdout.split()
        if pid is None:
            return found
        return [w for w in found if self.window_pid(w) == pid]

    def window_pid(self, window):
        out = self.run("xprop", "-id", window, "_NET_WM_PID").stdout
        try:
            return int(out.split("=")[1])
        except (IndexError, ValueError):
            return None

    def wait_window(self, name, pid=None, timeout=20.0):
        return wait_for(lambda: (self.windows(name, pid) or [None])[0], timeout, f"window {name!r}")

    def window_state(self, window):
        return self.run("xprop", "-id", window, "_NET_WM_STATE").stdout

    def active_window(self):
        return self.run("xdotool", "getactivewindow").stdout.strip()

    def close_window(self, window):
        """Asks the window to close, as its close button does."""
        self.run("wmctrl", "-i", "-c", window)

    def key(self, window, *keys):
        self.run("xdotool", "windowactivate", "--sync", window)
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def screenshot(self, grabber, path, window=None):
        """The whole screen, or only the window when one is given."""
        area = []
        if window:
            out = self.run("xdotool", "getwindowgeometry", "--shell", window).stdout
            values = dict(line.split("=", 1) for line in out.split() if "=" in line)
            area = [values[key] for key in ("X", "Y", "WIDTH", "HEIGHT")]
        subprocess.run([grabber, path, *area], env=self.env(), check=True, timeout=30)


def quit_program(display, window, program):
    """The close glyph, the question answered with yes, an exit code of 0."""
    display.close_window(window)
    display.key(display.wait_window("^确认$", program.pid), "Return")
    if program.wait() != 0:
        fail("the program did not end with 0")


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


def is_settings_file(name):
    return name.lower() == "mirelo_chat.ini"


def private_program(program):
    """The program in a program folder of this test's own, beside links to
    the pictures, sounds and modules of its folder: the settings file it
    keeps beside itself then belongs to this test alone, not to other tests
    or runs."""
    folder = tempfile.mkdtemp(prefix="mirelo-program-")
    atexit.register(shutil.rmtree, folder, True)
    source = os.path.dirname(os.path.abspath(program))
    for name in os.listdir(source):
        path = os.path.join(source, name)
        if name == os.path.basename(program) or is_settings_file(name):
            continue
        if os.path.isdir(path) or not os.access(path, os.X_OK) or name.endswith(".so"):
            os.symlink(path, os.path.join(folder, name))
    copy = os.path.join(folder, os.path.basename(program))
    try:
        os.link(program, copy)
    except OSError:
        shutil.copy2(program, copy)
    return copy


def settings_file(program):
    """The settings file beside the program, whatever the case of its name."""
    folder = os.path.dirname(program)
    for name in os.listdir(folder):
        if is_settings_file(name):
            return os.path.join(folder, name)
    return os.path.join(folder, "Mirelo_Chat.ini")


def arguments():
    """The test's arguments: the program, in a program folder of the test's
    own, and the folder of helper programs."""
    if len(sys.argv) < 2:
        fail("usage: test.py PROGRAM [HELPERS_DIR]")
    program = sys.argv[1]
    helpers = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(program)
    if not shutil.which("Xvfb") or not shutil.which("xdotool") or not shutil.which("openbox"):
        fail("Xvfb, openbox and xdotool are needed (scripts/install-deps.sh installs them)")
    return private_program(program), helpers


class Namespaces:
    """Two hosts joined by a virtual cable, or more hosts on one bridge
    (bridged), or one host alone with its loopback (count=1): network
    namespaces with their own addresses. Programs started
    in them get a host name of their own (a UTS namespace each)."""

    def __init__(self, count=2, subnet="10.77.0", bridged=False):
        tag = os.getpid() % 100000
        self.names = [f"mirelo{tag}{chr(ord('a') + i)}" for i in range(count)]
        self.addresses = [f"{subnet}.{i + 1}" for i in range(count)]
        self.subnet = subnet
        self.bridge = f"mb{tag}" if bridged else None

    def __enter__(self):
        if self.bridge:
            return self.enter_bridged()
        if len(self.names) == 1:
            return self.enter_alone()
        a, b = self.names
        self.ip("netns", "add", a)
        self.ip("netns", "add", b)
        veth_a, veth_b = f"v{a[-7:]}", f"v{b[-7:]}"
        self.ip("link", "add", veth_a, "type", "veth", "peer", "name", veth_b)
        for ns, veth, address in zip(self.names, (veth_a, veth_b), self.addresses):
            self.ip("link", "set", veth, "netns", ns)
            self.ip("-n", ns, "addr", "add", f"{address}/24", "dev", veth)
            self.ip("-n", ns, "link", "set", veth, "up")
            self.ip("-n", ns, "link", "set", "lo", "up")
        self.veths = (veth_a, veth_b)
        return self

    def enter_alone(self):
        """One host with nothing but its loopback: what it sends stays there."""
        self.ip("netns", "add", self.names[0])
        self.ip("-n", self.names[0], "link", "set", "lo", "up")
        self.veths = ()
        return self

    def enter_bridged(self):
        """Every host's cable ends in a bridge of the test's own, which
        carries broadcasts to all of them. The bridge lives in a namespace
        of its own, where no firewall of the machine filters what it
        forwards."""
        self.ip("netns", "add", self.bridge)
        self.ip("-n", self.bridge, "link", "add", "switch", "type", "bridge")
        self.ip("-n", self.bridge, "link", "set", "switch", "up")
        veths = []
        for ns, address in zip(self.names, self.addresses):
            self.ip("netns", "add", ns)
            inside, outside = f"v{ns[-7:]}", f"w{ns[-7:]}"
            self.ip("link", "add", inside, "type", "veth", "peer", "name", outside)
            self.ip("link", "set", outside, "netns", self.bridge)
            self.ip("-n", self.bridge, "link", "set", outside, "master", "switch")
            self.ip("-n", self.bridge, "link", "set", outside, "up")
            self.ip("link", "set", inside, "netns", ns)
            self.ip("-n", ns, "addr", "add", f"{address}/24", "brd", "+", "dev", inside)
            self.ip("-n", ns, "link", "set", inside, "up")
            self.ip("-n", ns, "link", "set", "lo", "up")
            veths.append(inside)
        self.veths = tuple(veths)
        return self

    def __exit__(self, *exc):
        for ns in self.names:
            subprocess.run(["ip", "netns", "pids", ns], capture_output=True)
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        if self.bridge:
            subprocess.run(["ip", "netns", "del", self.bridge], capture_output=True)

    @staticmethod
    def ip(*args):
        result = subprocess.run(["ip", *args], capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"ip {' '.join(args)}: {result.stderr.strip()}")

    def add_address(self, index, address):
        self.ip("-n", self.names[index], "addr", "add", f"{address}/24", "dev", self.veths[index])

    def prefix(self, index, hostname):
        """Command prefix that runs a program on host index, named hostname."""
        return ["ip", "netns", "exec", self.names[index],
                "unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', hostname]

    def udp_drops(self, index, port=80):
        """Datagrams the kernel dropped for the socket bound to port."""
        out = subprocess.run(["ip", "netns", "exec", self.names[index], "cat", "/proc/net/udp"],
                             capture_output=True, text=True).stdout
        for line in out.splitlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                return int(fields[-1])
        return 0


def write_friend_file(folder, groups):
    """A friend file as the program writes it: GB2312 XML, one element per
    group, Person elements with a name each."""
    from xml.sax.saxutils import quoteattr
    body = "".join(
        f"<{group}>" + "".join(f"<Person name={quoteattr(m)}/>" for m in members) + f"</{group}>"
        for group, members in groups)
    text = f'<?xml version="1.0" encoding="gb2312" standalone="yes"?><Friend>{body}</Friend>'
    with open(os.path.join(folder, "Friend.dat"), "wb") as f:
        f.write(text.encode("gb2312"))


class Observer:
    """Reads a running program through AT-SPI, as a screen reader does."""

    def __init__(self, pid):
        import pyatspi
        self.pyatspi = pyatspi
        self.pid = pid
        self.app = wait_for(self.find_app, 20, f"program {pid} on the accessibility bus")

    def find_app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def find(self, role, name, root=None):
        def match(node):
            try:
                return node.getRoleName() == role and node.name == name
            except Exception:
                return False
        return self.pyatspi.findDescendant(root or self.app, match, True)

    def wait_find(self, role, name, timeout=10.0):
        return wait_for(lambda: self.find(role, name), timeout, f"{role} {name!r}")

    @staticmethod
    def text(node):
        text = node.queryText()
        return text.getText(0, text.characterCount)

    @staticmethod
    def attributes_at(node, offset):
        """The character format at offset, as a dict (fg-color, underline, weight, size...)."""
        text = node.queryText()
        attributes, _, _ = text.getAttributeRun(offset, False)
        return dict(a.split(":", 1) for a in attributes)

    def set_text(self, node, value):
        node.queryEditableText().setTextContents(value)

    def focus(self, node):
        node.queryComponent().grabFocus()

    def centre(self, node):
        extents = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return extents.x + extents.width // 2, extents.y + extents.height // 2
