"""cmake --install into a temporary prefix: every expected file and nothing
else, the launcher and the program executable, the desktop entry and the
AppStream metainfo accepted by their validators, the firewall rules (UDP port
80, UDP and TCP port 36180) accepted by firewalld and ufw where they are
installed, and the port 80 notice."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile

from installed import (APP_ID, DESKTOP_ENTRY, FIREWALLD_SERVICE, LAUNCHER, METAINFO, PROGRAM, UFW_PROFILE,
                       desktop_entry, expected_files, fail, files_below, install)


def check_files(prefix, source_dir):
    found = files_below(prefix)
    expected = expected_files(source_dir)
    if found != expected:
        fail(f"installed files differ:\n missing {sorted(set(expected) - set(found))}\n"
             f" unexpected {sorted(set(found) - set(expected))}")
    for path in found:
        mode = stat.S_IMODE(os.stat(os.path.join(prefix, path)).st_mode)
        wanted = 0o755 if path in (LAUNCHER, PROGRAM) else 0o644
        if mode != wanted:
            fail(f"{path} has mode {mode:o}, not {wanted:o}")
    print(f"{len(found)} files installed, with their modes")


def check_validators(prefix):
    for command in (["desktop-file-validate", os.path.join(prefix, DESKTOP_ENTRY)],
                    ["appstreamcli", "validate", "--no-net", os.path.join(prefix, METAINFO)]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"{' '.join(command)}:\n{result.stdout}{result.stderr}")
    print("desktop-file-validate and appstreamcli validate accept the files")


def check_desktop_entry(prefix):
    keys = desktop_entry(os.path.join(prefix, DESKTOP_ENTRY))
    wanted = {"Name": "Mirelo Chat", "Categories": "Network;Chat;InstantMessaging;", "Icon": APP_ID,
              "Exec": "mirelo-chat", "Terminal": "false"}
    for key, value in wanted.items():
        if keys.get(key) != value:
            fail(f"desktop entry {key}={keys.get(key)!r}, not {value!r}")
    if not keys.get("Name[zh_CN]"):
        fail("desktop entry has no Chinese name")
    # The command the menu runs is the launcher, found in the prefix's bin.
    found = shutil.which(keys["Exec"].split()[0], path=os.path.join(prefix, "bin"))
    if found != os.path.join(prefix, LAUNCHER):
        fail(f"the desktop entry's command is not the launcher: {found}")
    print("desktop entry: names, categories, icon, command")


# The ports each firewall's rules open, as its tool tells them.
FIREWALLD_PORTS = "ports: 80/udp 36180/udp 36180/tcp"
UFW_PORTS = "80/udp|36180/tcp|36180/udp"


def check_firewalld_service(prefix):
    """firewalld loads the service from a configuration folder of the
    test's own, beside its stock one, and opens UDP port 80 and the link
    port with it."""
    tool = shutil.which("firewall-offline-cmd")
    if not tool:
        print("firewalld is not installed: its check of the service is skipped")
        return
    config = tempfile.mkdtemp(prefix="mirelo-firewalld-")
    try:
        os.makedirs(os.path.join(config, "services"))
        shutil.copy(os.path.join(prefix, FIREWALLD_SERVICE), os.path.join(config, "services"))
        if os.path.exists("/etc/firewalld/firewalld.conf"):
            shutil.copy("/etc/firewalld/firewalld.conf", config)
        command = [tool, "--system-config", config]
        for check in (["--check-config"], ["--info-service=mirelo-chat"]):
            result = subprocess.run(command + check, capture_output=True, text=True)
            if result.returncode != 0:
                fail(f"{' '.join(command + check)}:\n{result.stdout}{result.stderr}")
        if FIREWALLD_PORTS not in result.stdout:
            fail(f"the firewalld service does not open its ports ({FIREWALLD_PORTS}):\n{result.stdout}")
    finally:
        shutil.rmtree(config, ignore_errors=True)
    print(f"firewall-offline-cmd --check-config accepts the service mirelo-chat: {FIREWALLD_PORTS}")


UFW_CHECK = """
import gettext, sys
gettext.install("ufw")
import ufw.applications
print(ufw.applications.get_profiles(sys.argv[1]).get("mirelo-chat", {}).get("ports"))
"""


def check_ufw_profile(prefix):
    """ufw's own reader checks the profile and drops one it cannot use."""
    if not shutil.which("ufw"):
        print("ufw is not installed: its check of the profile is skipped")
        return
    folder = os.path.dirname(os.path.join(prefix, UFW_PROFILE))
    result = subprocess.run(["/usr/bin/python3", "-c", UFW_CHECK, folder], capture_output=True, text=True)
    if result.returncode != 0 or result.stdout.strip() != UFW_PORTS:
        fail(f"ufw does not accept the profile mirelo-chat:\n{result.stdout}{result.stderr}")
    print(f"ufw reads the profile mirelo-chat: ports {UFW_PORTS}")


def check_port_notice(output):
    if os.geteuid() == 0:
        return
    if "could not be given the capability to receive on UDP port 80" not in output:
        fail(f"a non-root install does not say that port 80 stays closed:\n{output}")
    print("not root: the install says that the program could not get the capability")


def main():
    build_dir, source_dir = sys.argv[1], sys.argv[2]
    prefix = tempfile.mkdtemp(prefix="mirelo-install-")
    try:
        output = install(build_dir, prefix)
        check_files(prefix, source_dir)
        check_validators(prefix)
        check_desktop_entry(prefix)
        check_firewalld_service(prefix)
        check_ufw_profile(prefix)
        check_port_notice(output)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    main()
