"""The real program under X: one copy per desktop, the exit question, the
notice when port 80 is held by another program, 总在最前 across a second
start, and a start and an end that nothing holds up. Every copy runs on a
host of its own (a network namespace): a first start searches the LAN, and
what it sends must stay on this machine."""

import os
import signal
import subprocess
import sys
import tempfile
import time

from e2e import (Display, Namespaces, Program, arguments, fail, need_root, settings_file, wait_for,
                 write_friend_file)
from peer import Peer, encode

MAIN_TITLE = "^Mirelo Chat$"


def hidden(display, window):
    return "_NET_WM_STATE_HIDDEN" in display.window_state(window)


def first_start(display, program, helpers):
    """A new user's first start in an empty folder: the main window, and the
    default address book written in GB2312."""
    with Namespaces(count=1) as host:
        copy = Program(program, display.env(), prefix=host.prefix(0, "pcfirst"))
        try:
            window = display.wait_window(MAIN_TITLE, copy.pid)
            friend_file = os.path.join(copy.cwd, "Friend.dat")
            wait_for(lambda: os.path.exists(friend_file), what="Friend.dat")
            data = open(friend_file, "rb").read()
            expected = [b'<?xml version="1.0" encoding="gb2312" standalone="yes"?>', "<大家>".encode("gb2312"),
                        '<Person name="大家"/>'.encode("gb2312"), b'<Person name="pcfirst"/>',
                        "<黑名单/>".encode("gb2312")]
            for part in expected:
                if part not in data:
                    fail(f"Friend.dat lacks {part!r}: {data!r}")
            if data.index(expected[1]) > data.index(expected[4]):
                fail("the groups are out of order")
            time.sleep(1)
            shot = os.path.join(os.path.dirname(helpers), "screenshots", "main-window.png")
            os.makedirs(os.path.dirname(shot), exist_ok=True)
            display.screenshot(os.path.join(helpers, "grab_screen"), shot, window)
            print(f"first start: default Friend.dat written; screenshot in {shot}")
        finally:
            copy.kill()


def second_copy_hands_over(display, program):
    with Namespaces(count=1) as host:
        prefix = host.prefix(0, "pcsecond")
        first = Program(program, display.env(), prefix=prefix)
        try:
            window = display.wait_window(MAIN_TITLE, first.pid)
            display.run("xdotool", "windowminimize", "--sync", window)
            wait_for(lambda: hidden(display, window), what="first copy minimised")

            empty = tempfile.mkdtemp(prefix="mirelo-second-")
            second = Program(program, display.env(), cwd=empty, prefix=prefix)
            if second.wait() != 0:
                fail("the second copy did not end with 0")
            if second.files():
                fail(f"the second copy touched files: {second.files()}")
            wait_for(lambda: not hidden(display, window), what="first copy shown again")
            wait_for(lambda: display.active_window() == window, what="first copy active")
            print("second copy handed over and ended with 0")
        finally:
            first.kill()


def exit_question(display, program):
    with Namespaces(count=1) as host:
        copy = Program(program, display.env(), prefix=host.prefix(0, "pcexit"))
        try:
            window = display.wait_window(MAIN_TITLE, copy.pid)
            # No: the window stays.
            display.close_window(window)
            question = display.wait_window("^确认$", copy.pid)
            display.key(question, "n")
            wait_for(lambda: not display.windows("^确认$", copy.pid), what="question closed")
            if copy.process.poll() is not None or not display.windows(MAIN_TITLE, copy.pid):
                fail("answering No closed the program")
            # Yes (Enter): the program ends with 0.
            display.close_window(window)
            question = display.wait_window("^确认$", copy.pid)
            display.key(question, "Return")
            if copy.wait() != 0:
                fail("the program did not end with 0")
            print("exit question: No keeps the window, Yes ends the program")
        finally:
            copy.kill()


def port_taken_notice(display, program):
    """Port 80 held by another program of the host: the window shows first,
    then the notice above it, with the keyboard: Enter answers it."""
    with Namespaces(count=1) as host:
        holder = subprocess.Popen(
            ["ip", "netns", "exec", host.names[0], sys.executable, "-c",
             "import socket, sys\n"
             "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
             "s.bind(('0.0.0.0', 80))\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()\n"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        copy = None
        try:
            if holder.stdout.readline().strip() != "held":
                fail("could not hold port 80 in the test's host")
            copy = Program(program, display.env(), prefix=host.prefix(0, "pcport"))
            display.wait_window(MAIN_TITLE, copy.pid)
            display.wait_window("^错误$", copy.pid)
            # The keys go to whatever has the keyboard: the box, not the window behind it.
            time.sleep(0.5)
            display.run("xdotool", "key", "--clearmodifiers", "Return")
            wait_for(lambda: not display.windows("^错误$", copy.pid), what="the notice answered with Enter")
            print("port 80 held elsewhere: the notice shows after the window and takes the keyboard")
        finally:
            if copy:
                copy.kill()
            holder.stdin.close()
            holder.wait(5)


def stay_on_top_survives_second_start(display, program):
    """With 总在最前 on, a window hidden in the tray and brought back by a
    second start stays above the others, every time."""
    with open(settings_file(program), "w") as f:
        f.write("[Selection Option]\nisStayTop=1\n")
    tray = display.start_tray()
    try:
        with Namespaces(count=1) as host:
            prefix = host.prefix(0, "pctop")
            copy = Program(program, display.env(), prefix=prefix)
            try:
                window = display.wait_window(MAIN_TITLE, copy.pid)
                wait_for(lambda: "_NET_WM_STATE_ABOVE" in display.window_state(window), what="window above others")
                for attempt in range(3):
                    display.key(window, "Escape")
                    wait_for(lambda: not display.windows(MAIN_TITLE, copy.pid), what="window hidden in the tray")
                    second = Program(program, display.env(), cwd=tempfile.mkdtemp(prefix="mirelo-top-"),
                                     prefix=prefix)
                    if second.wait() != 0:
                        fail("the second copy did not end with 0")
                    window = display.wait_window(MAIN_TITLE, copy.pid)
                    time.sleep(0.5)
                    if "_NET_WM_STATE_ABOVE" not in display.window_state(window):
                        fail(f"brought back by a second start ({attempt + 1}) without staying on top: "
                             f"{display.window_state(window)}")
                print("总在最前: a window brought back from the tray by a second start stays above the others")
            finally:
                copy.kill()
    finally:
        tray.terminate()
        os.remove(settings_file(program))


def nothing_holds_up_start_or_end(display, program):
    """Two copies on one desktop (the second cannot have the hotkey), each
    with a name no look-up finds in its group, and an older peer: the peer
    gets each copy's arrival at once, and SIGTERM ends each quickly, with
    its departure sent and its settings written, whatever box is open."""
    with Namespaces(count=3, bridged=True) as hosts:
        peer = Peer(hosts, 2, hosts.addresses[2])
        copies = []
        try:
            for index, name in enumerate(("pca", "pcb")):
                folder = tempfile.mkdtemp(prefix=f"mirelo-{name}-")
                write_friend_file(folder, [("大家", ["大家", "nosuchhost", hosts.addresses[2]]), ("黑名单", [])])
                started = time.monotonic()
                copy = Program(program, display.env(), cwd=folder, prefix=hosts.prefix(index, name))
                copies.append(copy)
                sender = peer.wait_payload(encode(f"SysCmd:gonline-{name}"), timeout=4.0)
                if sender[0] != hosts.addresses[index]:
                    fail(f"{name}'s arrival came from {sender}")
                print(f"{name}: arrival after {time.monotonic() - started:.1f} s")
                display.wait_window(MAIN_TITLE, copy.pid)
            # The second copy tells that the hotkey is taken, after its window.
            display.wait_window("^提示$", copies[1].pid)
            if display.windows("^提示$", copies[0].pid):
                fail("the first copy shows a box at start")

            settings = settings_file(program)
            for index, (name, copy) in enumerate(zip(("pca", "pcb"), copies)):
                if os.path.exists(settings):
                    os.remove(settings)
                started = time.monotonic()
                os.kill(copy.pid, signal.SIGTERM)
                try:
                    copy.process.wait(3)
                except subprocess.TimeoutExpired:
                    fail(f"{name} did not end within 3 s of SIGTERM" + (" with its box open" if index else ""))
                print(f"{name}: ended {time.monotonic() - started:.1f} s after SIGTERM")
                peer.wait_payload(encode(f"SysCmd:notonline-{name}"), timeout=2.0)
                if not os.path.exists(settings):
                    fail(f"{name} ended without writing its settings")
            print("nothing holds up the start or the end: arrivals at once, SIGTERM ends within 3 s")
        finally:
            for copy in copies:
                copy.kill()


def main():
    need_root()
    program, helpers = arguments()
    with Display() as display:
        first_start(display, program, helpers)
        second_copy_hands_over(display, program)
        exit_question(display, program)
        port_taken_notice(display, program)
        stay_on_top_survives_second_start(display, program)
        nothing_holds_up_start_or_end(display, program)


if __name__ == "__main__":
    main()
