"""A faulty or hostile host on the LAN: an independent peer in another
network namespace sends a burst of 20,000 chat datagrams at full speed,
then floods the program with chat for ten seconds while this test pings the
window as the window manager does, watches it repaint and reads its
resident memory; a probe right after the flood must be answered within a
second. A last flood of commands that add no line shows that the memory a
flood takes is given back."""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time

from e2e import Display, Namespaces, Observer, Program, arguments, fail, need_root, wait_for, write_friend_file
from peer import Peer, encode
from test_chat_between_hosts import MAIN_TITLE

BURST = 20000
BURST_SHARE = 0.95
FLOOD_SECONDS = 10
MAX_RESPONSE_MS = 250
MAX_RESIDENT_MIB = 150
NEAR_IDLE_MIB = 8
PROBE_ANSWER_SECONDS = 1.0
FLOOD_SENDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "udp_flood.py")


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    fail(f"no resident memory figure for {pid}")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(pid, timeout=60.0):
    """Until the program spends less than a tenth of a core: its queue is
    handled and the flood is over for it too."""
    def idle():
        before = cpu_ticks(pid)
        time.sleep(0.5)
        return cpu_ticks(pid) - before < 0.05 * os.sysconf("SC_CLK_TCK")
    wait_for(idle, timeout, "the program to go idle")


def receive_buffer_bytes(hosts, index):
    out = subprocess.run(["ip", "netns", "exec", hosts.names[index], "ss", "-u", "-a", "-m", "-n"],
                         capture_output=True, text=True).stdout
    match = re.search(r":80\s.*?\n\s*skmem:\([^)]*rb(\d+)", out, re.S)
    return int(match.group(1)) if match else None


def send_from_peer(hosts, source, destination, text, *limit):
    out = subprocess.run(["ip", "netns", "exec", hosts.names[1], sys.executable, FLOOD_SENDER,
                          source, destination, text, *limit], capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"flood sender: {out.stderr.strip()}")
    sent, seconds = out.stdout.split()
    return int(sent), float(seconds)


def numbers_shown(text, tag):
    return set(re.findall(tag + r"-(\d{6})-end", text))


def burst(hosts, copy, a_ip, peer_ip):
    sent, seconds = send_from_peer(hosts, peer_ip, a_ip, "0/PCX对大家说：burst-{n}-end", "--count", str(BURST))
    counts = []

    def settled():
        counts.append(len(numbers_shown(Observer.text(copy["transcript"]), "burst")))
        return counts[-1] == BURST or (len(counts) > 3 and counts[-1] == counts[-4])
    wait_for(settled, 60, "the burst in the transcript")
    shown = counts[-1]
    print(f"burst: {sent} datagrams of 99 bytes sent in {seconds:.2f} s, {shown} shown "
          f"({100 * shown / sent:.1f} %, at least {100 * BURST_SHARE:.0f} % wanted)", flush=True)
    if shown < BURST_SHARE * sent:
        fail(f"only {shown} of {sent} burst datagrams reached the transcript")


def flood_while(hosts, pid, a_ip, peer_ip, text, seconds):
    """Floods the program with text for seconds, reading its resident memory
    meanwhile; returns what was sent, in how long, and the memory read."""
    sender = {}
    thread = threading.Thread(target=lambda: sender.update(
        result=send_from_peer(hosts, peer_ip, a_ip, text, "--seconds", str(seconds))))
    thread.start()
    resident = []
    while thread.is_alive():
        resident.append(resident_mib(pid))
        time.sleep(0.5)
    thread.join()
    return (*sender["result"], resident)


def probe_answer_seconds(peer, a_ip, peer_ip):
    with peer.lock:
        peer.received.clear()
    answer = encode("SysCmd:online-PCA")
    asked = time.monotonic()
    peer.sender(peer_ip).sendto(encode("SysCmd:isonline"), (a_ip, 80))
    while time.monotonic() - asked < PROBE_ANSWER_SECONDS:
        with peer.lock:
            if any(d == answer for d, _ in peer.received):
                break
        time.sleep(0.01)
    return time.monotonic() - asked


def chat_flood(display, helpers, hosts, copy, peer, a_ip, peer_ip):
    pid = copy["program"].pid
    wait_idle(pid)
    idle = resident_mib(pid)
    watcher = subprocess.Popen([os.path.join(helpers, "window_probe"), copy["window"], str(FLOOD_SECONDS)],
                               env=display.env(), stdout=subprocess.PIPE, text=True)
    sent, seconds, resident = flood_while(hosts, pid, a_ip, peer_ip, "0/PCX对大家说：flood-{n}-end", FLOOD_SECONDS)
    answered_in = probe_answer_seconds(peer, a_ip, peer_ip)
    watched = watcher.communicate(timeout=30)[0]
    figures = dict((k, float(v)) for k, v in re.findall(r"(\w+)=([\d.]+)", watched))
    wait_idle(pid)
    after = resident_mib(pid)
    # What stays is the pending log: every line shown, until it is stored in the history.
    print(f"chat flood: {sent} datagrams in {seconds:.1f} s ({sent / seconds:.0f}/s); window: {watched.strip()}; "
          f"resident memory idle {idle:.0f} MiB, at most {max(resident):.0f} MiB during the flood, "
          f"{after:.0f} MiB after; probe answered in {1000 * answered_in:.0f} ms", flush=True)

    if answered_in >= PROBE_ANSWER_SECONDS:
        fail("the probe after the flood was not answered within a second")
    if not figures or figures["answered"] < figures["pings"]:
        fail(f"the window did not answer every ping: {watched!r}")
    if figures["max_ping_ms"] > MAX_RESPONSE_MS:
        fail(f"a ping took {figures['max_ping_ms']} ms")
    if figures["repaints"] < FLOOD_SECONDS or figures["max_repaint_gap_ms"] > MAX_RESPONSE_MS:
        fail(f"the window did not keep repainting: {watched!r}")
    if max(resident + [after]) >= MAX_RESIDENT_MIB:
        fail(f"resident memory reached {max(resident + [after]):.0f} MiB")


def command_flood(hosts, copy, a_ip, peer_ip):
    """Valid datagrams that add no line: whatever the flood took, the
    program gives back."""
    pid = copy["program"].pid
    before = resident_mib(pid)
    sent, seconds, resident = flood_while(hosts, pid, a_ip, peer_ip, "SysCmd:hello-{n}", FLOOD_SECONDS / 2)
    wait_idle(pid)
    after = resident_mib(pid)
    print(f"command flood: {sent} datagrams in {seconds:.1f} s; resident memory {before:.0f} MiB before, "
          f"at most {max(resident):.0f} MiB during, {after:.0f} MiB after", flush=True)
    if max(resident) >= MAX_RESIDENT_MIB:
        fail(f"resident memory reached {max(resident):.0f} MiB")
    if after > before + NEAR_IDLE_MIB:
        fail(f"the program kept {after - before:.0f} MiB after the flood")


def main():
    binary, helpers = arguments()
    need_root()
    with Display(accessible=True) as display, Namespaces() as hosts:
        a_ip, peer_ip = hosts.addresses
        peer = Peer(hosts, 1, peer_ip)
        folder = tempfile.mkdtemp(prefix="mirelo-flood-")
        write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
        program = Program(binary, display.env(), cwd=folder, prefix=hosts.prefix(0, "PCA"))
        try:
            peer.wait_payload(encode("SysCmd:gonline-PCA"))
            window = display.wait_window(MAIN_TITLE, program.pid)
            observer = Observer(program.pid)
            copy = {"program": program, "window": window, "transcript": observer.wait_find("text", "聊天记录")}
            print(f"receive buffer granted: {receive_buffer_bytes(hosts, 0)} bytes", flush=True)
            burst(hosts, copy, a_ip, peer_ip)
            chat_flood(display, helpers, hosts, copy, peer, a_ip, peer_ip)
            command_flood(hosts, copy, a_ip, peer_ip)
        finally:
            program.kill()


if __name__ == "__main__":
    main()
