"""Chat messages that arrive while the window is away show as desktop
notifications, through a notification server of the test's own on a private
session bus: the sender is the summary as it came, a peer's markup in the
body arrives escaped for a server that renders markup and as it is for one
that does not (the program asks each server once), a flood gives at most
two calls replacing one notification, and a click on it brings the window
back and closes it; without a server the program runs on."""

import time

from desktop_services import NotificationServer, stop_service
from e2e import Display, Namespaces, arguments, fail, need_root, wait_for
from peer import Peer, encode
from test_tray_and_hotkey import Copy

APP_ID = "org.mirelo_chat.MireloChat"
BURST = 1000


def check_first(call):
    expected = {"app": "Mirelo Chat", "replaces": 0, "icon": APP_ID, "summary": "A&B对大家说：",
                "body": "a&lt;b&gt;&amp;c"}
    for key, value in expected.items():
        if call[key] != value:
            fail(f"the notification's {key} is {call[key]!r}, not {value!r}")
    if call["hints"].get("desktop-entry") != APP_ID or call["hints"].get("category") != "im.received":
        fail(f"the notification's hints are {call['hints']}")
    if "default" not in call["actions"][::2]:
        fail(f"the notification has no default action: {call['actions']}")


def notifications(display, binary):
    server = NotificationServer(display)
    with Namespaces() as hosts:
        a_ip, peer_ip = hosts.addresses
        peer = Peer(hosts, 1, peer_ip)
        out = peer.sender(peer_ip)
        copy = Copy(display, binary, hosts, peer_ip)
        try:
            display.run("xdotool", "windowactivate", "--sync", copy.window)
            out.sendto(encode("255/PCX对大家说：in front"), (a_ip, 80))
            time.sleep(2)
            if server.calls("Notify"):
                fail(f"a message to the window in front was notified: {server.calls()}")

            # Without a tray host Esc minimises the window.
            copy.escape()
            wait_for(copy.minimised, 10, "window minimised after Esc")
            out.sendto(encode("255/A&B对大家说：a<b>&c"), (a_ip, 80))
            first = wait_for(lambda: server.calls("Notify"), 10, "the first notification")[0]
            check_first(first)
            asked = len(server.calls("GetCapabilities"))
            if asked != 1:
                fail(f"the server was asked for its capabilities {asked} times")
            print("from A&B, a<b>&c shows escaped for a server that renders markup, the sender as it came")

            time.sleep(1.5)
            start = time.monotonic()
            for n in range(BURST):
                out.sendto(encode(f"255/PCX对大家说：burst-{n}-end"), (a_ip, 80))
            sent_in = time.monotonic() - start
            if sent_in > 1.0:
                fail(f"sending {BURST} messages took {sent_in:.2f} s")
            time.sleep(3)
            burst = server.calls("Notify")[1:]
            print(f"{BURST} messages sent in {sent_in:.2f} s gave {len(burst)} Notify calls")
            if not 1 <= len(burst) <= 2:
                fail(f"{BURST} messages in a second gave {len(burst)} Notify calls")
            if any(c["replaces"] != first["id"] for c in burst):
                fail(f"the flood's notifications do not replace the first: {burst}")
            last = burst[-1]["body"]
            if not last.startswith("burst-") or "\n还有 " not in last or not last.endswith(" 条新消息"):
                fail(f"the last notification reads {last!r}")

            server.invoke(first["id"])
            copy.wait_shown(True, "window back after a click on the notification")
            wait_for(lambda: any(c["id"] == first["id"] for c in server.calls("CloseNotification")), 10,
                     "the notification closed when the window came back")
            print("a click on the notification brings the window back and closes it")

            # The server goes away: messages still arrive, nothing waits.
            stop_service(display, server.process)
            copy.escape()
            wait_for(copy.minimised, 10, "window minimised again")
            for n in range(20):
                out.sendto(encode(f"255/PCX对大家说：unheard-{n}"), (a_ip, 80))
            start = time.monotonic()
            out.sendto(encode("SysCmd:isonline"), (a_ip, 80))
            peer.wait_payload(encode("SysCmd:online-PCA"), 5)
            print(f"without a notification server the program answers a probe in {time.monotonic() - start:.2f} s")

            # Another server, one that shows the body as plain text.
            plain = NotificationServer(display, "actions", "body")
            wait_for(lambda: plain.calls("GetCapabilities"), 10, "the new server asked for its capabilities")
            time.sleep(1.5)
            out.sendto(encode("255/A&B对大家说：x<y>&amp;z"), (a_ip, 80))
            shown = wait_for(lambda: [c for c in plain.calls("Notify") if c["body"].startswith("x")], 10,
                             "a notification from the plain server")[-1]
            if shown["summary"] != "A&B对大家说：" or not shown["body"].startswith("x<y>&amp;z"):
                fail(f"a server without body-markup got {shown['summary']!r} / {shown['body']!r}")
            print("a server without body-markup gets x<y>&amp;z as it came")
        finally:
            copy.kill()


def main():
    binary, _ = arguments()
    need_root()
    with Display(accessible=True) as display:
        notifications(display, binary)


if __name__ == "__main__":
    main()
