"""A new user's first day, where only the real window manager and the real
file system show it: with 总在最前 and messenger mode on, a peer's pop-up maps
above the main window (X stacking order) and leaves the keyboard with the
program the user works in, and the box about port 80 held by another program
maps above the window too; in a data folder that cannot be written, adding a
group and receiving lines is told with the file's path, the program runs on,
and once the folder can be written again the group and every line reach the
files."""

import os
import subprocess
import tempfile
import time

from e2e import Display, Namespaces, Observer, Program, arguments, fail, need_root, settings_file, wait_for, \
    write_friend_file
from peer import Peer, encode

MAIN_TITLE = "^Mirelo Chat$"
ON_TOP_SETTINGS = "[General Option]\nIsMessage=1\n\n[Selection Option]\nisStayTop=1\n"


def stacking(display):
    """Client windows from the bottom up, as the window manager stacks them."""
    out = display.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout.split("#", 1)[-1]
    return [int(w, 16) for w in out.replace(",", " ").split() if w.startswith("0x")]


def above(display, upper, lower):
    order = stacking(display)
    return int(upper) in order and int(lower) in order and order.index(int(upper)) > order.index(int(lower))


def start_copy(display, binary, hosts, folder, extra_prefix=()):
    return Program(binary, display.env(), cwd=folder, prefix=list(hosts.prefix(0, "PCA")) + list(extra_prefix))


def pop_up_stays_above_and_off_the_keyboard(display, binary, hosts, peer):
    with open(settings_file(binary), "w", encoding="ascii") as f:
        f.write(ON_TOP_SETTINGS)
    folder = tempfile.mkdtemp(prefix="mirelo-firstday-")
    a_ip, b_ip = hosts.addresses
    write_friend_file(folder, [("大家", ["大家", "PCA", b_ip]), ("黑名单", [])])
    program = start_copy(display, binary, hosts, folder)
    other = None
    try:
        main = display.wait_window(MAIN_TITLE, program.pid)
        wait_for(lambda: "_NET_WM_STATE_ABOVE" in display.window_state(main), what="main window on top")
        # The user works in another program.
        other = subprocess.Popen(["xmessage", "-title", "another program", "typing here"], env=display.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        typing = display.wait_window("^another program$")
        display.run("xdotool", "windowactivate", "--sync", typing)
        wait_for(lambda: display.active_window() == typing, what="the other program active")
        # The program hears of it a moment later.
        time.sleep(1)

        peer.sock.sendto(encode("0/PCB对大家说：hello"), (a_ip, 80))
        pop_up = wait_for(lambda: [w for w in display.windows(MAIN_TITLE, program.pid) if w != main],
                          what="the messenger pop-up")[0]
        wait_for(lambda: above(display, pop_up, main), what="the pop-up above the main window")
        time.sleep(1)
        if display.active_window() != typing:
            fail(f"the pop-up took the keyboard from the program the user works in: {display.active_window()} "
                 f"is active, not {typing}; the pop-up is {pop_up}: "
                 + display.run("xprop", "-id", pop_up, "_NET_WM_USER_TIME", "WM_TRANSIENT_FOR", "_NET_WM_STATE",
                               "WM_HINTS", "WM_PROTOCOLS").stdout)
        display.key(pop_up, "Return")
        wait_for(lambda: main in display.windows(MAIN_TITLE, program.pid)
                 and len(display.windows(MAIN_TITLE, program.pid)) == 1, what="the pop-up closed")
    finally:
        if other:
            other.kill()
        program.kill()


def port_box_stays_above(display, binary, hosts, peer):
    with open(settings_file(binary), "w", encoding="ascii") as f:
        f.write(ON_TOP_SETTINGS)
    folder = tempfile.mkdtemp(prefix="mirelo-firstday-")
    a_ip, b_ip = hosts.addresses
    write_friend_file(folder, [("大家", ["大家", "PCA"]), ("黑名单", [])])
    holder = Peer(hosts, 0, "0.0.0.0")
    program = start_copy(display, binary, hosts, folder)
    try:
        main = display.wait_window(MAIN_TITLE, program.pid)
        box = display.wait_window("^错误$", program.pid)
        wait_for(lambda: above(display, box, main), what="the port box above the main window")
        display.key(box, "Return")
        observer = Observer(program.pid)
        transcript = observer.wait_find("text", "聊天记录")
        wait_for(lambda: "收不到消息" in Observer.text(transcript), what="the transcript line about the port")
        # The port comes free: within ten seconds the program receives. The
        # holder's thread waits in a receive that keeps the socket open until
        # one more datagram arrives.
        holder.sock.close()
        peer.sock.sendto(b"|", (a_ip, 80))
        wait_for(lambda: "现在可以收到消息了" in Observer.text(transcript), timeout=25, what="receiving again")
        peer.sock.sendto(encode("0/PCB对大家说：now it arrives"), (a_ip, 80))
        # Messenger mode: the pop-up first, the line once it is closed.
        pop_up = wait_for(lambda: [w for w in display.windows(MAIN_TITLE, program.pid) if w != main],
                          what="the pop-up of a message after the retry")[0]
        display.key(pop_up, "Return")
        wait_for(lambda: "now it arrives" in Observer.text(transcript), what="a message after the retry")
    finally:
        program.kill()


def read_only_folder(display, binary, hosts, peer):
    if os.path.exists(settings_file(binary)):
        os.remove(settings_file(binary))
    folder = tempfile.mkdtemp(prefix="mirelo-readonly-")
    a_ip, b_ip = hosts.addresses
    write_friend_file(folder, [("大家", ["大家", "PCA", b_ip]), ("黑名单", [])])
    # The program's own mount namespace (ip netns exec gives one) sees the
    # folder read-only, even for root; the program then enters it anew (its
    # working folder would still be the writable one underneath).
    read_only = ["sh", "-c", f'mount --bind "{folder}" "{folder}" && mount -o remount,bind,ro "{folder}" '
                             f'&& cd "{folder}" && exec "$@"', "mount"]
    program = start_copy(display, binary, hosts, folder, read_only)
    try:
        main = display.wait_window(MAIN_TITLE, program.pid)
        observer = Observer(program.pid)
        # The link's identity cannot be kept either: told after the window,
        # and this run goes without the link.
        notice = display.wait_window("^提示$", program.pid)
        told = wait_for(lambda: [t for t in label_texts(observer) if t.startswith("无法保存身份文件")],
                        what="the identity's notice")
        if "本次运行不使用加密连接" not in told[0]:
            fail(f"the identity's notice does not say what follows: {told}")
        display.key(notice, "Return")
        transcript = observer.wait_find("text", "聊天记录")
        peer.sock.sendto(encode("0/PCB对大家说：line one"), (a_ip, 80))
        wait_for(lambda: "line one" in Observer.text(transcript), what="a received line")
        # The line cannot be kept on the disk: told at once, with the journal's
        # path and why.
        box = display.wait_window("^错误$", program.pid)
        journal = os.path.join(folder, "History.dat.journal")
        texts = wait_for(lambda: [t for t in label_texts(observer) if t.startswith("聊天记录暂时无法保存")],
                         what="the box's text")
        if journal not in texts[0] or "只读" not in texts[0]:
            fail(f"the box does not say which file and why: {texts}")
        display.key(box, "Return")

        # 添加组 from the group tree's menu.
        tree = observer.wait_find("tree", "好友组")
        x, y = observer.centre(tree)
        display.run("xdotool", "windowactivate", "--sync", main)
        display.click_at(x, y, "3")
        time.sleep(0.5)
        display.run("xdotool", "key", "Down", "Return")
        prompt = display.wait_window("^增加组$", program.pid)
        display.run("xdotool", "windowactivate", "--sync", prompt)
        display.run("xdotool", "type", "--delay", "50", "team")
        display.run("xdotool", "key", "Return")
        box = display.wait_window("^提示$", program.pid)
        friend_file = os.path.join(folder, "Friend.dat")
        texts = wait_for(lambda: [t for t in label_texts(observer) if "好友文件无法保存" in t],
                         what="the box's text")
        if friend_file not in texts[0] or "只读" not in texts[0]:
            fail(f"the box does not say which file and why: {texts}")
        display.key(box, "Return")
        if program.process.poll() is not None:
            fail("the program ended")

        peer.sock.sendto(encode("0/PCB对大家说：line two"), (a_ip, 80))
        wait_for(lambda: "line two" in Observer.text(transcript), what="a second received line")
        subprocess.run(["nsenter", "-t", str(program.pid), "-m", "mount", "-o", "remount,bind,rw", folder],
                       check=True)
        display.close_window(main)
        display.key(display.wait_window("^确认$", program.pid), "Return")
        if program.wait() != 0:
            fail("the program did not end with 0")
        with open(friend_file, "rb") as f:
            if "<team>" not in f.read().decode("gb18030"):
                fail("the group added while the folder was read-only is not in Friend.dat")
        with open(os.path.join(folder, "History.dat"), "rb") as f:
            history = f.read().decode("gb18030")
        for line in ("line one", "line two"):
            if line not in history:
                fail(f"{line!r} is not in History.dat")
    finally:
        program.kill()


def label_texts(observer):
    def match(node):
        try:
            return node.getRoleName() == "label"
        except Exception:
            return False
    return [node.name for node in observer.pyatspi.findAllDescendants(observer.app, match)]


def main():
    binary, _ = arguments()
    need_root()
    with Display(accessible=True) as display, Namespaces() as hosts:
        peer = Peer(hosts, 1, hosts.addresses[1])
        pop_up_stays_above_and_off_the_keyboard(display, binary, hosts, peer)
        port_box_stays_above(display, binary, hosts, peer)
        read_only_folder(display, binary, hosts, peer)


if __name__ == "__main__":
    main()
