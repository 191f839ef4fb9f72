"""The installed program as a new user meets it: installed as root into a
prefix, started by a normal user through the desktop entry's command on a
host of its own, it receives on UDP port 80 without further steps, keeps
its address book in the user's data folder and paints its title strip from
the installed pictures."""

import os
import shutil
import subprocess
import sys
import tempfile

from e2e import Display, Program, arguments, fail, need_root, skip, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install"))
from installed import DESKTOP_ENTRY, PROGRAM, desktop_entry, install  # noqa: E402

MAIN_TITLE = "^Mirelo_Chat$"
USER = 65534  # nobody
# The frame colour that the strip falls back to without the title picture.
FALLBACK_STRIP = (189, 174, 148)


def capability(path):
    return subprocess.run(["getcap", path], capture_output=True, text=True).stdout


def bound_udp_ports(namespace):
    out = subprocess.run(["ip", "netns", "exec", namespace, "cat", "/proc/net/udp"],
                         capture_output=True, text=True).stdout
    return {int(line.split()[1].split(":")[1], 16) for line in out.splitlines()[1:]}


def process_uid(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Uid:"):
                return int(line.split()[1])
    return None


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6":
        fail(f"{path} is not a binary PPM")
    width, height = int(parts[1]), int(parts[2])
    return width, parts[4][-width * height * 3:]


def pixel(ppm, x, y):
    width, data = ppm
    at = (y * width + x) * 3
    return tuple(data[at:at + 3])


def window_geometry(display, window):
    out = display.run("xdotool", "getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"])


def main():
    need_root()
    if not shutil.which("setpriv") or not shutil.which("getcap"):
        skip("needs setpriv (util-linux) and getcap (libcap2-bin)")
    _, helpers = arguments()
    # The helpers lie in the build tree's bin folder.
    build_dir = os.path.dirname(os.path.abspath(helpers))
    work = tempfile.mkdtemp(prefix="mirelo-installed-")
    os.chmod(work, 0o755)
    prefix = os.path.join(work, "prefix")
    home = os.path.join(work, "home")
    os.makedirs(home)
    os.chown(home, USER, USER)
    namespace = f"mireloinst{os.getpid() % 100000}"
    copy = None
    try:
        install(build_dir, prefix)
        program = os.path.join(prefix, PROGRAM)
        if "cap_net_bind_service=ep" not in capability(program):
            fail(f"the installed program lacks the capability: {capability(program)!r}")
        print("installed as root: the program carries cap_net_bind_service")

        command = desktop_entry(os.path.join(prefix, DESKTOP_ENTRY))["Exec"]
        subprocess.run(["ip", "netns", "add", namespace], check=True)
        subprocess.run(["ip", "-n", namespace, "link", "set", "lo", "up"], check=True)
        with Display() as display:
            env = display.env(HOME=home, PATH=os.path.join(prefix, "bin") + ":/usr/sbin:/usr/bin:/sbin:/bin")
            env.pop("XDG_DATA_HOME", None)
            env.pop("XDG_RUNTIME_DIR", None)
            user = ["ip", "netns", "exec", namespace,
                    "setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", "--"]
            # The command as the desktop runs it: looked up in the PATH.
            copy = Program(command, env, cwd=work, prefix=user)
            window = display.wait_window(MAIN_TITLE, copy.pid)
            if process_uid(copy.pid) != USER:
                fail("the program does not run as the normal user")
            wait_for(lambda: 80 in bound_udp_ports(namespace), what="UDP port 80 bound")
            print(f"started by {command!r} as a normal user: it binds UDP port 80")

            data = os.path.join(home, ".local", "share", "mirelo-chat")
            wait_for(lambda: os.path.exists(os.path.join(data, "Friend.dat")), what="Friend.dat in the data folder")
            if os.stat(data).st_uid != USER or os.stat(os.path.join(data, "Friend.dat")).st_uid != USER:
                fail("the data folder or the address book does not belong to the user")
            print("the address book lives in ~/.local/share/mirelo-chat")

            shot = os.path.join(work, "screen.ppm")
            grab = os.path.join(helpers, "grab_screen")
            wait_for(lambda: display.run(grab, shot).returncode == 0 and strip_painted(display, window, shot),
                     what="title strip painted")
            print("the title strip is painted from the installed picture")
    finally:
        if copy:
            copy.kill()
            os.remove(copy.log.name)
        subprocess.run(["ip", "netns", "del", namespace], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


def strip_painted(display, window, shot):
    """The title strip shows the picture's light upper rows, not the plain
    frame colour of a missing picture."""
    x, y, width = window_geometry(display, window)
    colour = pixel(read_ppm(shot), x + width // 3, y + 2)
    return colour != FALLBACK_STRIP and colour[0] >= 230


if __name__ == "__main__":
    main()
