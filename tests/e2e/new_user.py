"""A new user's first session with an installed Mirelo Chat: started by a
normal user through the desktop entry's command on a host of its own, the
program receives on UDP port 80 without further steps, keeps its address
book in the user's data folder, paints its title strip and its icon from the
installed pictures, and its about box opens from the menu, with links that
turn blue under the mouse and open with the desktop's handler. The user adds
a peer on another host to the address book and chats with it; at exit the
history and the settings stay in the user's own folders."""

import os
import shutil
import subprocess
import sys
import time

from e2e import Display, Namespaces, Program, fail, is_settings_file, skip, wait_for
from peer import Peer, encode
from test_history import history_day

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install"))
from installed import DESKTOP_ENTRY, desktop_entry  # noqa: E402

MAIN_TITLE = "^Mirelo Chat$"
ABOUT_TITLE = "^Mirelo Chat$"
ABOUT_ENTRY_FROM_END = 1  # "关于Mirelo Chat..." ends Menu_Set
# "好友管理" opens Menu_Set; "添加好友" opens its submenu.
ADD_FRIEND_KEYS = ("Down", "Right", "Return")
# The about box's links: what they open, their top and width in its panel.
LINKS = (("mailto:contact@mirelo-chat.org", 53, 197), ("https://mirelo-chat.org/", 70, 193))
USER = 65534  # nobody
HOST = "PCA"
# The frame colour that the strip falls back to without the title picture.
FALLBACK_STRIP = (189, 174, 148)
SAID = "hello from the installed copy"
ANSWER = "hello from the peer"


def need_user_tools():
    if not shutil.which("setpriv") or not shutil.which("getcap"):
        skip("needs setpriv (util-linux) and getcap (libcap2-bin)")


def check_capability(program):
    granted = subprocess.run(["getcap", program], capture_output=True, text=True).stdout
    if "cap_net_bind_service=ep" not in granted:
        fail(f"the installed program lacks the capability: {granted!r}")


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


def open_main_menu(display, window):
    """A right click on the friend list opens Menu_Set."""
    x, y, width, height = window_geometry(display, window)
    display.click_at(x + width - 70, y + height - 60, "3")
    time.sleep(0.5)


def about_box(display, grab, window, pid, opened):
    """Opens the about box from the main menu; each link turns blue under
    the mouse and opens in the desktop's handler while the box stays open;
    the close glyph closes the box."""
    open_main_menu(display, window)
    display.run("xdotool", "key", *(["Up"] * ABOUT_ENTRY_FROM_END), "Return")
    # The about box carries the main window's title too.
    def about_boxes():
        return [w for w in display.windows(ABOUT_TITLE, pid) if w != window]
    about = wait_for(lambda: (about_boxes() or [None])[0], 20, "the about box")
    ax, ay, _, _ = window_geometry(display, about)
    # Inside the borders of the box's two panels.
    links = {url: (ax + 1 + 66, ay + 21 + 1 + top, width, 16) for url, top, width in LINKS}
    shot = grab()
    if any(blue_pixels(shot, *area) for area in links.values()):
        fail("a link is blue before the mouse is over it")
    for url, area in links.items():
        display.move_pointer(area[0] + 40, area[1] + 8)
        wait_for(lambda: blue_pixels(grab(), *area) > 10, what=f"the link to {url} blue under the mouse")
        others = [other for other in links.values() if other != area]
        wait_for(lambda: not any(blue_pixels(grab(), *other) for other in others),
                 what="the other link black again")
        display.run("xdotool", "click", "1")
        wait_for(lambda: os.path.exists(opened) and url in open(opened).read().split(), what=f"{url} opened")
        time.sleep(0.5)
        if not about_boxes():
            fail(f"clicking the link to {url} closed the about box")
    display.click_at(ax + 1 + 266 + 8, ay + 1 + 2 + 8, "1")
    wait_for(lambda: not about_boxes(), what="about box closed by its glyph")
    if not display.windows(MAIN_TITLE, pid):
        fail("closing the about box closed the main window")


def add_friend(display, window, pid, address, data):
    """Adds address to the selected group 大家 through the menu, typed as the
    user types it."""
    open_main_menu(display, window)
    display.run("xdotool", "key", *ADD_FRIEND_KEYS)
    box = display.wait_window("^增加 '大家' 组中的好友$", pid)
    display.run("xdotool", "windowactivate", "--sync", box)
    display.run("xdotool", "type", "--delay", "20", address)
    display.run("xdotool", "key", "Return")
    friends = os.path.join(data, "Friend.dat")
    wait_for(lambda: address.encode() in open(friends, "rb").read(), what="the peer in Friend.dat")


def say(display, window, text):
    """Types text into the input box and sends it with Ctrl+Enter."""
    x, y, width, height = window_geometry(display, window)
    display.click_at(x + width // 3, y + height - 20, "1")
    display.run("xdotool", "type", "--delay", "20", text)
    display.run("xdotool", "key", "--clearmodifiers", "ctrl+Return")


def chat(display, window, pid, hosts, data):
    """The user adds the peer and sends it a line; the peer sends one back
    and asks who is online, which the program answers from port 80."""
    own_ip, peer_ip = hosts.addresses
    peer = Peer(hosts, 1, peer_ip)
    add_friend(display, window, pid, peer_ip, data)
    say(display, window, SAID)
    sender = peer.wait_payload(encode(f"0/{HOST}对大家说：{SAID}"))
    if sender != (own_ip, 80):
        fail(f"the line came from {sender}, not from port 80 of {own_ip}")
    out = peer.sender(peer_ip)
    out.sendto(encode(f"0/PCB对大家说：{ANSWER}"), (own_ip, 80))
    # Datagrams are handled in order: the answer follows the line.
    out.sendto(encode("SysCmd:isonline"), (own_ip, 80))
    peer.wait_payload(encode(f"SysCmd:online-{HOST}"))
    return peer


def leave(display, window, program, peer):
    """The close glyph asks before the program ends; it says goodbye."""
    display.close_window(window)
    question = display.wait_window("^确认$", program.pid)
    display.key(question, "Return")
    if program.wait() != 0:
        fail("the program did not end with 0")
    peer.wait_payload(encode(f"SysCmd:notonline-{HOST}"))


def user_env(display, prefix, home, work):
    """The user's environment as the desktop gives it: the prefix's commands
    in the PATH, the XDG folders at their defaults."""
    # The desktop opens links with xdg-open: a stand-in notes them.
    desktop = os.path.join(work, "desktop")
    os.makedirs(desktop)
    with open(os.path.join(desktop, "xdg-open"), "w") as f:
        f.write('#!/bin/sh\necho "$@" >> "$HOME/opened.txt"\n')
    os.chmod(os.path.join(desktop, "xdg-open"), 0o755)
    env = display.env(HOME=home, PATH=f"{desktop}:{prefix}/bin:/usr/sbin:/usr/bin:/sbin:/bin")
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
        env.pop(name, None)
    return env


def check_user_files(home):
    """The address book and the history in the data folder, the settings in
    the configuration folder, all the user's own."""
    data = os.path.join(home, ".local", "share", "mirelo-chat")
    config = os.path.join(home, ".config", "mirelo-chat")
    settings = [name for name in os.listdir(config) if is_settings_file(name)] if os.path.isdir(config) else []
    if not settings:
        fail(f"no settings file in {config}")
    for path in (data, os.path.join(data, "Friend.dat"), os.path.join(data, "History.dat"),
                 os.path.join(config, settings[0])):
        if os.stat(path).st_uid != USER:
            fail(f"{path} does not belong to the user")
    history = history_day(data)
    for line in (f"{HOST}对大家说：{SAID}", f"PCB对大家说：{ANSWER}"):
        if line not in history:
            fail(f"History.dat lacks {line!r}: {history[:300]!r}")


def first_session(prefix, helpers, work):
    """The session with the program installed below prefix; work is a folder
    every user may enter, where the user's home is made. Returns the home."""
    home = os.path.join(work, "home")
    os.makedirs(home)
    os.chown(home, USER, USER)
    command = desktop_entry(os.path.join(prefix, DESKTOP_ENTRY))["Exec"]
    with Namespaces() as hosts, Display() as display:
        env = user_env(display, prefix, home, work)
        as_user = hosts.prefix(0, HOST) + ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", "--"]
        # The command as the desktop runs it: looked up in the PATH.
        program = Program(command, env, cwd=work, prefix=as_user)
        try:
            window = display.wait_window(MAIN_TITLE, program.pid)
            if process_uid(program.pid) != USER:
                fail("the program does not run as the normal user")
            wait_for(lambda: 80 in bound_udp_ports(hosts.names[0]), what="UDP port 80 bound")
            print(f"started by {command!r} as a normal user: it binds UDP port 80")

            icon = display.run("xprop", "-id", window, "_NET_WM_ICON").stdout
            if "Icon (16 x 16)" not in icon or "Icon (32 x 32)" not in icon:
                fail(f"the window carries no icon from the installed pictures: {icon[:100]!r}")
            print("the window carries the icon at 16 and 32 pixels")

            data = os.path.join(home, ".local", "share", "mirelo-chat")
            wait_for(lambda: os.path.exists(os.path.join(data, "Friend.dat")), what="Friend.dat in the data folder")
            print("the address book lives in ~/.local/share/mirelo-chat")

            grab = screen_grabber(display, helpers, os.path.join(work, "screen.ppm"))
            wait_for(lambda: strip_painted(display, window, grab()), what="title strip painted")
            print("the title strip is painted from the installed picture")

            about_box(display, grab, window, program.pid, os.path.join(home, "opened.txt"))
            print("about box: opened from the menu, the mail and home page links blue under the mouse and "
                  "opened by xdg-open while the box stays open, closed by its glyph")

            peer = chat(display, window, program.pid, hosts, data)
            print("chat: the peer added from the menu, a line sent to it and one received, a probe answered")
            leave(display, window, program, peer)
        except SystemExit:
            # A failed check: what the program and the launcher said tells why.
            program.kill()
            print("the program's output:\n" + open(program.log.name, errors="replace").read(), flush=True)
            raise
        finally:
            program.kill()
            os.remove(program.log.name)
    check_user_files(home)
    print("at exit: address book and history in ~/.local/share/mirelo-chat, settings in ~/.config/mirelo-chat, "
          "all the user's own")
    return home
