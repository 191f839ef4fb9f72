"""The tray as a StatusNotifierItem, against a StatusNotifierWatcher of the
test's own on a private session bus: the item registers, its tip and icon
blink while news waits, one activation brings the window back and ends the
blinking, the menu is exported, and a restarted watcher gets the item again."""

import time

from desktop_services import StatusNotifierWatcher
from e2e import Display, Namespaces, arguments, fail, need_root, wait_for
from peer import Peer, encode
from test_tray_and_hotkey import BLINK_TIP, Copy

MENU = ["查看留言", "关于Mirelo Chat...", "退出"]


def icons(watcher, item, seconds):
    """The distinct pictures the item showed, looked at every half second."""
    seen = set()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen.add(watcher.icon(item))
        time.sleep(0.5)
    return seen


def busy_panel_during_a_burst(watcher, item, copy, peer, a_ip, peer_ip):
    """A panel that takes seconds to answer any question, and a burst of a
    thousand messages while the window is hidden: the window never waits for
    the panel, so one activation brings it back at once."""
    watcher.slow_down(3.0)
    try:
        copy.escape()
        wait_for(copy.withdrawn, 10, "window hidden in the tray before the burst")
        sender = peer.sender(peer_ip)
        for i in range(1000):
            sender.sendto(encode(f"255/PCX对大家说：第{i}条"), (a_ip, 80))
        time.sleep(1.0)
        started = time.monotonic()
        item.Activate(0, 0, dbus_interface=watcher.ITEM, timeout=60)
        copy.wait_shown(True, "window back after one activation during the burst")
        took = time.monotonic() - started
        if took > 3.0:
            fail(f"the window came back {took:.1f} s after the activation: it waited for the panel")
        print(f"a busy panel and a 1,000-message burst: the window came back {took:.2f} s after one activation")
    finally:
        watcher.slow_down(0.0)


def status_notifier(display, binary):
    # The watcher is there before the program: Qt picks the tray at start.
    watcher = StatusNotifierWatcher(display)
    with Namespaces() as hosts:
        a_ip, peer_ip = hosts.addresses
        peer = Peer(hosts, 1, peer_ip)
        copy = Copy(display, binary, hosts, peer_ip)
        try:
            name = wait_for(watcher.items, 15, "the item registered with the watcher")[0]
            item = watcher.item(name)
            if watcher.tip(item) != "Mirelo Chat":
                fail(f"the item's tip reads {watcher.tip(item)!r}")
            labels = watcher.menu_labels(item)
            if labels != MENU:
                fail(f"the exported menu holds {labels}")
            print(f"item {name} registered with its tip and the menu {labels}")

            copy.escape()
            wait_for(copy.withdrawn, 10, "window hidden in the tray after Esc")
            normal = watcher.icon(item)
            if len(icons(watcher, item, 1.5)) > 1:
                fail("the icon blinks without news")
            peer.sender(peer_ip).sendto(encode("255/PCX对大家说：hi"), (a_ip, 80))
            wait_for(lambda: len(icons(watcher, item, 2.5)) > 1, 15, "the item's icon blinking")
            if watcher.tip(item) != BLINK_TIP:
                fail(f"the blinking item's tip reads {watcher.tip(item)!r}")
            print("news: the item's icon changes every second, with the tip " + BLINK_TIP)

            item.Activate(0, 0, dbus_interface=watcher.ITEM)
            copy.wait_shown(True, "window back after one activation")
            time.sleep(1.2)
            if len(icons(watcher, item, 2.5)) > 1:
                fail("the icon still blinks after the window came back")
            if watcher.icon(item) != normal or watcher.tip(item) != "Mirelo Chat":
                fail("the icon and tip did not return to normal")
            print("one activation brings the window back and ends the blinking")

            busy_panel_during_a_burst(watcher, item, copy, peer, a_ip, peer_ip)

            watcher.restart()
            again = wait_for(watcher.items, 15, "the item registered with the restarted watcher")
            print(f"the restarted watcher has {again}")
            copy.escape()
            wait_for(copy.withdrawn, 10, "window hidden again")
            watcher.item(again[0]).Activate(0, 0, dbus_interface=watcher.ITEM)
            copy.wait_shown(True, "window back through the item after the watcher's restart")
        finally:
            copy.kill()


def main():
    binary, _ = arguments()
    need_root()
    with Display(accessible=True) as display:
        status_notifier(display, binary)


if __name__ == "__main__":
    main()
