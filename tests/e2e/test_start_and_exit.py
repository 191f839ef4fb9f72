"""The real program under X: one copy per desktop, the exit question, and
the notice when port 80 is held by another program."""

import os
import socket
import tempfile
import time

from e2e import Display, Program, arguments, fail, port_is_free, wait_for

MAIN_TITLE = "^Mirelo Chat$"


def hidden(display, window):
    return "_NET_WM_STATE_HIDDEN" in display.window_state(window)


def first_start(display, program, helpers):
    """A new user's first start in an empty folder: the main window, and the
    default address book written in GB2312."""
    copy = Program(program, display.env())
    try:
        window = display.wait_window(MAIN_TITLE, copy.pid)
        friend_file = os.path.join(copy.cwd, "Friend.dat")
        wait_for(lambda: os.path.exists(friend_file), what="Friend.dat")
        data = open(friend_file, "rb").read()
        name = socket.gethostname().encode("ascii")
        expected = [b'<?xml version="1.0" encoding="gb2312" standalone="yes"?>', "<大家>".encode("gb2312"),
                    '<Person name="大家"/>'.encode("gb2312"), b'<Person name="' + name + b'"/>',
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
    first = Program(program, display.env())
    try:
        window = display.wait_window(MAIN_TITLE, first.pid)
        display.run("xdotool", "windowminimize", "--sync", window)
        wait_for(lambda: hidden(display, window), what="first copy minimised")

        empty = tempfile.mkdtemp(prefix="mirelo-second-")
        second = Program(program, display.env(), cwd=empty)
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
    copy = Program(program, display.env())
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
    if os.geteuid() != 0 or not port_is_free(80):
        print("port 80 notice: skipped (needs root and a free port 80)")
        return
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", 80))
    copy = Program(program, display.env())
    try:
        display.wait_window(MAIN_TITLE, copy.pid)
        display.wait_window("^错误$", copy.pid)
        print("port 80 held elsewhere: the error notice shows")
    finally:
        copy.kill()
        holder.close()


def main():
    program, helpers = arguments()
    with Display() as display:
        first_start(display, program, helpers)
        second_copy_hands_over(display, program)
        exit_question(display, program)
        port_taken_notice(display, program)


if __name__ == "__main__":
    main()
