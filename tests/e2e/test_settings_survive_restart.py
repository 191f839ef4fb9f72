"""Settings that survive a restart, as a new user finds them: the window
moved, sized and split, a colour, messenger mode, private mode, stay on top,
a group and a friend come back as they were left; a maximised window comes
back maximised over its old bounds; a right click keeps the selected group;
a damaged settings file stops the program and is left as it was."""

import os
import tempfile
import time

from e2e import Display, Observer, Program, arguments, fail, need_root, settings_file, wait_for, write_friend_file

MAIN_TITLE = "^Mirelo Chat$"
# Qt's colour dialog, in the Chinese the program loads for Qt's own texts.
COLOUR_DIALOG = "^选择颜色$"
HOST = "PCS"
GROUPS = [("大家", ["大家", HOST, "10.1.1.1"]), ("同事", ["大家", HOST, "10.1.1.2", "10.1.1.3"]),
          ("朋友", ["大家", "10.1.1.4"]), ("黑名单", [])]
# Entries of Menu_Set, from 0.
COLOUR_ENTRY, PRIVATE_ENTRY, MESSENGER_ENTRY, STAY_TOP_ENTRY = 3, 5, 6, 7


class Run:
    """One run of the program on a host of its own (no network, so port 80
    is free, and its own computer name), in the user's folder."""

    def __init__(self, display, program, folder):
        self.display = display
        prefix = ["unshare", "--net", "--uts", "sh", "-c", f'hostname {HOST} && exec "$@"', "sh"]
        self.program = Program(program, display.env(), cwd=folder, prefix=prefix)
        self.window = display.wait_window(MAIN_TITLE, self.program.pid)
        self.observer = Observer(self.program.pid)
        self.tree = self.observer.wait_find("tree", "好友组")
        self.list = self.observer.wait_find("list", "好友")
        time.sleep(0.5)

    # --- what the user sees ---

    def geometry(self):
        out = self.display.run("xdotool", "getwindowgeometry", "--shell", self.window).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def extents(self, node):
        e = node.queryComponent().getExtents(self.observer.pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def panes(self):
        """Width of the list panel and height of the group tree."""
        _, _, width, height = self.extents(self.tree)
        return width, height

    def state(self, name):
        return name in self.display.window_state(self.window)

    def selected(self, node, role):
        state = self.observer.pyatspi.STATE_SELECTED
        return [c.name for c in node if c.getRoleName() == role and c.getState().contains(state)]

    def items(self, node, role):
        return [c.name for c in node if c.getRoleName() == role]

    def centre_of(self, node, role, name):
        child = next(c for c in node if c.getRoleName() == role and c.name == name)
        return self.observer.centre(child)

    # --- what the user does ---

    def drag(self, start, end, steps=8):
        (x0, y0), (x1, y1) = start, end
        self.display.move_pointer(x0, y0)
        self.display.run("xdotool", "mousedown", "1")
        for i in range(1, steps + 1):
            self.display.move_pointer(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.03)
        self.display.run("xdotool", "mouseup", "1")

    def click(self, point, button="1", repeat=1):
        x, y = point
        self.display.click_at(x, y, "--repeat", str(repeat), "--delay", "80", button)

    def double_click_title(self):
        x, y, w, _ = self.geometry()
        self.click((x + w // 3, y + 10), repeat=2)

    def menu(self, entry):
        """Menu_Set from the options button, an entry taken by keyboard."""
        buttons = self.observer.pyatspi.findAllDescendants(
            self.observer.app, lambda n: n.getRoleName() == "push button" and n.name == "选项")
        shown = next(b for b in buttons if self.extents(b)[2] > 0)
        self.click(self.observer.centre(shown))
        time.sleep(0.5)
        self.display.run("xdotool", "key", *(["Down"] * (entry + 1)), "Return")

    def answer_box(self, title):
        box = self.display.wait_window(f"^{title}$", self.program.pid)
        self.display.key(box, "Return")
        wait_for(lambda: not self.display.windows(f"^{title}$", self.program.pid), what=f"{title} closed")

    def close(self):
        self.display.close_window(self.window)
        self.answer_box("确认")
        if self.program.wait() != 0:
            fail("the program did not end with 0")


def read_settings(program):
    with open(settings_file(program), "rb") as f:
        return f.read()


def expected_settings(bounds, panes, state=0):
    x, y, w, h = bounds
    return ("[General Option]\n"
            f"MinimizeAfterStartUp={state}\n"
            f"WindowPos={x},{y},{w},{h}\n"
            "HotKey=Ctrl+Alt+Z\n"
            f"TreeWidth={panes[0]}\n"
            f"TreeHeight={panes[1]}\n"
            "FontColor=clRed\n"
            "IsMessage=1\n"
            "IsSound=1\n"
            "SoundPath=\n"
            "IsNotify=1\n"
            "\n"
            "[Selection Option]\n"
            "isPrivate=1\n"
            "isStayTop=1\n"
            "TeamIndex=1\n"
            "FriendIndex=2\n").encode("gb18030")


def first_run(display, program, folder):
    """A new user sets everything up and exits."""
    if os.path.exists(settings_file(program)):
        fail("a settings file before the first run")
    run = Run(display, program, folder)
    try:
        x, y, w, h = run.geometry()
        if (w, h) != (550, 450):
            fail(f"a new user's window is {w}x{h}")
        # Move it by its title strip, size it by its lower right corner.
        run.drag((x + 150, y + 10), (x + 150 - 137, y + 10 - 79))
        wait_for(lambda: run.geometry()[:2] != (x, y), what="the window moved")
        x, y, w, h = run.geometry()
        run.drag((x + w - 2, y + h - 2), (x + w - 2 + 90, y + h - 2 + 60))
        wait_for(lambda: run.geometry()[2:] != (w, h), what="the window sized")
        time.sleep(0.3)

        # The splitters: the list panel wider, the tree higher.
        width, height = run.panes()
        tx, ty, tw, th = run.extents(run.tree)
        run.drag((tx - 1, ty + 40), (tx - 41, ty + 40))
        wait_for(lambda: run.panes()[0] >= width + 30, what="the list panel wider")
        tx, ty, tw, th = run.extents(run.tree)
        run.drag((tx + tw // 2, ty + th + 1), (tx + tw // 2, ty + th + 31))
        wait_for(lambda: run.panes()[1] >= height + 20, what="the tree higher")

        run.menu(COLOUR_ENTRY)
        dialog = display.wait_window(COLOUR_DIALOG, run.program.pid)
        html = wait_for(lambda: run.observer.pyatspi.findDescendant(
            run.observer.app, lambda node: node.getRoleName() == "text" and node.name.startswith("HTML"), True),
            what="the colour dialog's HTML box")
        run.click(run.observer.centre(html))
        display.run("xdotool", "key", "ctrl+a")
        display.run("xdotool", "type", "#ff0000")
        display.run("xdotool", "key", "Return")
        wait_for(lambda: not display.windows(COLOUR_DIALOG, run.program.pid), what="colour dialog closed")
        del dialog

        run.menu(MESSENGER_ENTRY)
        run.answer_box("提示")
        run.menu(PRIVATE_ENTRY)
        run.menu(STAY_TOP_ENTRY)
        wait_for(lambda: run.state("_NET_WM_STATE_ABOVE"), what="the window on top")

        run.click(run.centre_of(run.tree, "table cell", "同事"))
        wait_for(lambda: run.items(run.list, "list item") == GROUPS[1][1], what="the group's members")
        run.click(run.centre_of(run.list, "list item", "10.1.1.2"))
        wait_for(lambda: run.selected(run.list, "list item") == ["10.1.1.2"], what="the friend selected")

        # A right click on another group opens the group menu and selects nothing.
        run.click(run.centre_of(run.tree, "table cell", "朋友"), button="3")
        time.sleep(0.5)
        display.run("xdotool", "key", "Escape")
        time.sleep(0.3)
        if run.selected(run.tree, "table cell") != ["同事"] or run.items(run.list, "list item") != GROUPS[1][1]:
            fail(f"a right click changed the selection: {run.selected(run.tree, 'table cell')}")

        bounds, panes = run.geometry(), run.panes()
        run.close()
    finally:
        run.program.kill()

    written = read_settings(program)
    if written != expected_settings(bounds, panes):
        fail(f"settings file:\n{written.decode('gb18030')}\nexpected:\n"
             f"{expected_settings(bounds, panes).decode('gb18030')}")
    print(f"first run: window {bounds}, panes {panes}, every setting written in order")
    return bounds, panes


def second_run(display, program, folder, bounds, panes):
    """The user adds a line and a sound of their own; everything comes back,
    and an unchanged run writes the file back byte for byte."""
    edited = ("; 我的设置\n".encode("gb18030")
              + read_settings(program).replace(b"SoundPath=\n", "SoundPath=/tmp/提示音.wav\n".encode("gb18030")))
    with open(settings_file(program), "wb") as f:
        f.write(edited)
    run = Run(display, program, folder)
    try:
        wait_for(lambda: run.geometry() == bounds, what=f"the window at {bounds}")
        wait_for(lambda: run.panes() == panes, what=f"panes {panes}")
        if not run.state("_NET_WM_STATE_ABOVE"):
            fail("the window is not on top")
        if run.selected(run.tree, "table cell") != ["同事"] or run.selected(run.list, "list item") != ["10.1.1.2"]:
            fail(f"selection {run.selected(run.tree, 'table cell')} {run.selected(run.list, 'list item')}")
        run.close()
    finally:
        run.program.kill()
    if read_settings(program) != edited:
        fail(f"an unchanged run changed the file:\n{read_settings(program).decode('gb18030')}")
    print("second run: window, panes, stay on top and selection as left; the file unchanged, own lines kept")
    return edited


def maximised_runs(display, program, folder, bounds, edited):
    run = Run(display, program, folder)
    try:
        run.double_click_title()
        wait_for(lambda: run.state("_NET_WM_STATE_MAXIMIZED_VERT"), what="the window maximised")
        run.close()
    finally:
        run.program.kill()
    maximised = edited.replace(b"MinimizeAfterStartUp=0", b"MinimizeAfterStartUp=2")
    if read_settings(program) != maximised:
        fail(f"exit while maximised wrote:\n{read_settings(program).decode('gb18030')}")

    run = Run(display, program, folder)
    try:
        wait_for(lambda: run.state("_NET_WM_STATE_MAXIMIZED_VERT"), what="the window maximised at start")
        run.double_click_title()
        wait_for(lambda: not run.state("_NET_WM_STATE_MAXIMIZED_VERT"), what="the window restored")
        wait_for(lambda: run.geometry() == bounds, what=f"the old bounds {bounds}")
        run.close()
    finally:
        run.program.kill()
    if read_settings(program) != edited:
        fail(f"exit after restoring wrote:\n{read_settings(program).decode('gb18030')}")
    print("maximised: written as 2 over the old bounds, back maximised, restored to the old bounds")


def damaged_file(display, program, folder):
    damaged = b"[General Option]\nMinimizeAfterStartUp=0\nWindowPos=1,2,300,300\nHotKey=^Q\nTreeWidth=\n"
    with open(settings_file(program), "wb") as f:
        f.write(damaged)
    prefix = ["unshare", "--net", "--uts", "sh", "-c", f'hostname {HOST} && exec "$@"', "sh"]
    copy = Program(program, display.env(), cwd=folder, prefix=prefix)
    try:
        box = display.wait_window("^错误$", copy.pid)
        if display.windows(MAIN_TITLE, copy.pid):
            fail("the main window shows after a failed read")
        display.key(box, "Return")
        if copy.wait() != 0:
            fail("the program did not end with 0 after a failed read")
    finally:
        copy.kill()
    if read_settings(program) != damaged:
        fail("the exit after a failed read wrote the file")
    print("damaged file: the error box, the program ends, the file untouched")


def main():
    program, _ = arguments()
    need_root()
    folder = tempfile.mkdtemp(prefix="mirelo-settings-")
    write_friend_file(folder, GROUPS)
    with Display(accessible=True) as display:
        bounds, panes = first_run(display, program, folder)
        edited = second_run(display, program, folder, bounds, panes)
        maximised_runs(display, program, folder, bounds, edited)
        damaged_file(display, program, folder)


if __name__ == "__main__":
    main()
