"""What an install of Mirelo Chat lays out, for the install and package tests."""

import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from verdict import fail  # noqa: E402

APP_ID = "org.mirelo_chat.MireloChat"
PROGRAM = "libexec/mirelo-chat/mirelo-chat"
IDENTITY_MODULE = "libexec/mirelo-chat/mirelo-identity.so"
TRANSFER_MODULE = "libexec/mirelo-chat/mirelo-transfer.so"
LAUNCHER = "bin/mirelo-chat"
DESKTOP_ENTRY = f"share/applications/{APP_ID}.desktop"
METAINFO = f"share/metainfo/{APP_ID}.metainfo.xml"
FIREWALLD_SERVICE = "lib/firewalld/services/mirelo-chat.xml"
# Below the prefix's etc; an install into /usr puts it into /etc.
UFW_PROFILE = "etc/ufw/applications.d/mirelo-chat"


def data_files(source_dir):
    """The pictures and sounds the build copies beside the program, as
    paths below the data folder."""
    data = os.path.join(source_dir, "data")
    found = []
    for folder, _, files in os.walk(data):
        for name in files:
            path = os.path.relpath(os.path.join(folder, name), data)
            if path.startswith(("Img/", "Sound/")) or path.endswith(".WAV"):
                found.append(path)
    return found


def expected_files(source_dir):
    """Every file an install puts below its prefix."""
    return sorted([
        LAUNCHER,
        PROGRAM,
        IDENTITY_MODULE,
        TRANSFER_MODULE,
        DESKTOP_ENTRY,
        METAINFO,
        FIREWALLD_SERVICE,
        UFW_PROFILE,
        f"share/icons/hicolor/16x16/apps/{APP_ID}.png",
        f"share/icons/hicolor/32x32/apps/{APP_ID}.png",
        f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    ] + ["share/mirelo-chat/" + f for f in data_files(source_dir)])


def files_below(prefix):
    found = []
    for folder, _, files in os.walk(prefix):
        for name in files:
            found.append(os.path.relpath(os.path.join(folder, name), prefix))
    return sorted(found)


def run(*command, **options):
    """Runs command; returns what it printed, or fails with it."""
    result = subprocess.run(list(command), capture_output=True, text=True, **options)
    if result.returncode != 0:
        fail(f"{' '.join(command)}:\n{result.stdout}{result.stderr}")
    return result.stdout


def build_package(build_dir, out):
    """cpack -G DEB of the build tree into the folder out; returns the
    package's path. cpack runs with the strict umask of a careful root, which
    must not close the package's folders to the users."""
    run("cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-G", "DEB", "-B", out, umask=0o077)
    packages = glob.glob(os.path.join(out, "*.deb"))
    if len(packages) != 1:
        fail(f"cpack made {packages}")
    return packages[0]


def install(build_dir, prefix):
    """cmake --install into prefix; returns what it printed."""
    result = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"cmake --install failed:\n{result.stdout}{result.stderr}")
    return result.stdout + result.stderr


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    keys = {}
    group = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key] = value
    return keys
