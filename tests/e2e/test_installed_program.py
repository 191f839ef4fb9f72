"""The installed program as a new user meets it: installed as root into a
prefix, started by a normal user through the desktop entry's command on a
host of its own, it receives on UDP port 80 without further steps, keeps
its address book in the user's data folder, paints its title strip and its
icon from the installed pictures, and its about box opens from the menu,
with a link that turns blue under the mouse and opens in the browser."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e import Display, Program, arguments, fail, need_root, skip, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install"))
from installed import DESKTOP_ENTRY, PROGRAM, desktop_entry, install  # noqa: E402

MAIN_TITLE = "^Mirelo Chat$"
ABOUT_TITLE = "^Mirelo Chat$"
ABOUT_ENTRY_FROM_END = 1  # "关于Mirelo Chat..." ends Menu_Set
HOME_PAGE = "https://mirelo-chat.org/"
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
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def blue_pixels(ppm, left, top, width, height):
    return sum(1 for y in range(top, top + height) for x in range(left, left + width)
               if (lambda r, g, b: b > 200 and r < 80 and g < 80)(*pixel(ppm, x, y)))


def about_box(display, grab, window, pid, opened):
    """Opens the about box from the main menu, hovers and clicks the home
    page link, and closes the box by its close glyph."""
    x, y, width, height = window_geometry(display, window)
    # A right click on the friend list opens the menu.
    display.run("xdotool", "mousemove", "--sync", str(x + width - 70), str(y + height - 60), "click", "3")
    time.sleep(0.5)
    display.run("xdotool", "key", *(["Up"] * ABOUT_ENTRY_FROM_END), "Return")
    # The about box carries the main window's title too.
    def about_boxes():
        return [w for w in display.windows(ABOUT_TITLE, pid) if w != window]
    about = wait_for(lambda: (about_boxes() or [None])[0], 20, "the about box")
    ax, ay, _, _ = window_geometry(display, about)
    # Lab_Hpage, inside the borders of the box's two panels.
    link = (ax + 1 + 66, ay + 21 + 1 + 70, 193, 16)
    shot = grab()
    if blue_pixels(shot, *link):
        fail("the home page link is blue before the mouse is over it")
    display.run("xdotool", "mousemove", "--sync", str(link[0] + 40), str(link[1] + 8))
    wait_for(lambda: blue_pixels(grab(), *link) > 10, what="the link blue under the mouse")
    display.run("xdotool", "click", "1")
    if opened:
        wait_for(lambda: os.path.exists(opened) and HOME_PAGE in open(opened).read(), what="home page opened")
    time.sleep(0.5)
    if not about_boxes():
        fail("clicking the link closed the about box")
    display.run("xdotool", "mousemove", "--sync", str(ax + 1 + 266 + 8), str(ay + 1 + 2 + 8), "click", "1")
    wait_for(lambda: not about_boxes(), what="about box closed by its glyph")
    if not display.windows(MAIN_TITLE, pid):
        fail("closing the about box closed the main window")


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
            # Without xdg-open, links go to $BROWSER: a stand-in notes them.
            opened = None
            if not shutil.which("xdg-open"):
                opened = os.path.join(home, "opened.txt")
                browser = os.path.join(work, "browser")
                with open(browser, "w") as f:
                    f.write('#!/bin/sh\necho "$@" >> "$HOME/opened.txt"\n')
                os.chmod(browser, 0o755)
                env["BROWSER"] = browser
            user = ["ip", "netns", "exec", namespace,
                    "setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", "--"]
            # The command as the desktop runs it: looked up in the PATH.
            copy = Program(command, env, cwd=work, prefix=user)
            window = display.wait_window(MAIN_TITLE, copy.pid)
            if process_uid(copy.pid) != USER:
                fail("the program does not run as the normal user")
            wait_for(lambda: 80 in bound_udp_ports(namespace), what="UDP port 80 bound")
            print(f"started by {command!r} as a normal user: it binds UDP port 80")

            icon = display.run("xprop", "-id", window, "_NET_WM_ICON").stdout
            if "Icon (16 x 16)" not in icon or "Icon (32 x 32)" not in icon:
                fail(f"the window carries no icon from the installed pictures: {icon[:100]!r}")
            print("the window carries the icon at 16 and 32 pixels")

            data = os.path.join(home, ".local", "share", "mirelo-chat")
            wait_for(lambda: os.path.exists(os.path.join(data, "Friend.dat")), what="Friend.dat in the data folder")
            if os.stat(data).st_uid != USER or os.stat(os.path.join(data, "Friend.dat")).st_uid != USER:
                fail("the data folder or the address book does not belong to the user")
            print("the address book lives in ~/.local/share/mirelo-chat")

            grab = screen_grabber(display, helpers, os.path.join(work, "screen.ppm"))
            wait_for(lambda: strip_painted(display, window, grab()), what="title strip painted")
            print("the title strip is painted from the installed picture")

            about_box(display, grab, window, copy.pid, opened)
            print("about box: opened from the menu, link blue under the mouse"
                  + (" and opened in the browser" if opened else "") + ", closed by its glyph")
    finally:
        if copy:
            copy.kill()
            os.remove(copy.log.name)
        subprocess.run(["ip", "netns", "del", namespace], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


def screen_grabber(display, helpers, path):
    """A function that returns the screen as it is now."""
    def grab():
        if display.run(os.path.join(helpers, "grab_screen"), path).returncode != 0:
            fail("could not grab the screen")
        return read_ppm(path)
    return grab


def strip_painted(display, window, shot):
    """The title strip shows the picture's light upper rows, not the plain
    frame colour of a missing picture."""
    x, y, width, _ = window_geometry(display, window)
    colour = pixel(shot, x + width // 3, y + 2)
    return colour != FALLBACK_STRIP and colour[0] >= 230


if __name__ == "__main__":
    main()
