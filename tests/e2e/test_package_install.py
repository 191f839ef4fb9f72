"""The Debian package on a user's machine: built by cpack and installed by
`apt-get install ./<package>.deb` with nothing fetched, it gives the program
the capability to receive on port 80, and a new user's first session with it
goes as it should (new_user.py). Removed by apt, it leaves nothing behind
but the user's own files.

The test owns the package on this machine while it runs: it is skipped when
the package is installed already, and it never leaves its own install."""

import fcntl
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from e2e import arguments, fail, need_root, skip
from new_user import check_capability, first_session, need_user_tools

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install"))
from installed import PROGRAM, build_package, run  # noqa: E402

PACKAGE = "mirelo-chat"
PREFIX = "/usr"
# Configuration: apt-get remove keeps it, purge takes it.
UFW_PROFILE = "/etc/ufw/applications.d/mirelo-chat"
# Two runs at once would install and remove the same package under each other.
LOCK = "/run/lock/mirelo-chat-package-test"
# Where a package or its scripts put things for the whole machine.
SYSTEM_FOLDERS = ("/usr", "/etc", "/var", "/opt")


def apt_get(*args, cwd=None):
    # Another apt or dpkg at work is waited for, not failed on.
    return run("apt-get", "-o", "DPkg::Lock::Timeout=120", *args, cwd=cwd,
               env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def package_status():
    """dpkg's word for the package: installed, config-files, half-installed,
    ...; not-installed when dpkg does not know it."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE],
                            capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 and result.stdout.strip() else "not-installed"


def package_paths(package):
    """The paths the package puts on the machine, as dpkg -L lists them."""
    entries = (line.split()[-1] for line in run("dpkg-deb", "-c", package).splitlines())
    return sorted("/" + entry[2:].rstrip("/") for entry in entries if entry != "./")


def install(package):
    """apt-get install of the package file, as the README says; before
    that, apt must plan to fetch nothing: everything the package needs is
    present."""
    folder, name = os.path.split(package)
    # apt-get --no-download would keep apt off the network, but it refuses a
    # package file ("Pathname to install is not absolute"): the plan says it.
    planned = apt_get("install", "--simulate", "./" + name, cwd=folder)
    fetched = [line.split()[1] for line in planned.splitlines()
               if line.startswith("Inst ") and line.split()[1] != PACKAGE]
    if fetched:
        fail(f"apt would fetch {fetched} to install the package: scripts/install-deps.sh must install "
             f"everything the package depends on\n{planned}")
    apt_get("install", "-y", "./" + name, cwd=folder)
    if package_status() != "installed":
        fail(f"after apt-get install the package is {package_status()}")


def named_after_program():
    """Paths in the system's folders whose name says mirelo, as a user who
    looks for leftovers finds them."""
    found = set()
    for top in SYSTEM_FOLDERS:
        for folder, folders, files in os.walk(top):
            found.update(os.path.join(folder, name) for name in folders + files if "mirelo" in name.lower())
    return found


def user_files(home):
    """Every file below home with a digest of its contents."""
    found = {}
    for folder, _, files in os.walk(home):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, home)] = hashlib.sha256(f.read()).hexdigest()
    return found


def remove(paths, present_before, named_before):
    """apt-get remove keeps only the configuration (the ufw profile), and
    purge takes that too: none of the package's paths remain but the
    folders that were there before it, nothing else named after the program
    is new, and dpkg keeps no record of the package."""
    apt_get("remove", "-y", PACKAGE)
    left = [p for p in paths if p not in present_before and os.path.lexists(p) and not os.path.isdir(p)]
    if left != [UFW_PROFILE]:
        fail(f"apt-get remove left {left}, not only the configuration {UFW_PROFILE}")
    apt_get("purge", "-y", PACKAGE)
    left = [p for p in paths if p not in present_before and os.path.lexists(p)]
    if left:
        fail(f"apt-get purge left {left}")
    records = glob.glob(f"/var/lib/dpkg/info/{PACKAGE}.*")
    if package_status() != "not-installed" or records:
        fail(f"after removal the package is {package_status()}, with {records}")
    left = sorted(named_after_program() - named_before)
    if left:
        fail(f"after removal the machine keeps {left}")


def main():
    need_root()
    need_user_tools()
    for tool in ("apt-get", "dpkg-query", "cpack", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            skip(f"needs {tool}: a Debian system with scripts/install-deps.sh run")
    _, helpers = arguments()
    # The helpers lie in the build tree's bin folder.
    build_dir = os.path.dirname(os.path.abspath(helpers))
    lock = open(LOCK, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if package_status() != "not-installed":
        skip(f"{PACKAGE} is {package_status()} on this machine: the test installs and removes the package, "
             "and leaves an install it did not make alone")
    work = tempfile.mkdtemp(prefix="mirelo-package-")
    os.chmod(work, 0o755)
    installed = False
    try:
        package = build_package(build_dir, os.path.join(work, "package"))
        paths = package_paths(package)
        present_before = {p for p in paths if os.path.lexists(p)}
        named_before = named_after_program()
        taken = [p for p in present_before if not os.path.isdir(p)]
        if taken:
            skip(f"files of the package are on this machine already (an install into {PREFIX}?): {taken}")

        installed = True
        install(package)
        listed = sorted(p for p in run("dpkg", "-L", PACKAGE).splitlines() if p != "/.")
        if listed != paths:
            fail(f"dpkg -L lists {sorted(set(listed) ^ set(paths))} unlike the package's contents")
        check_capability(os.path.join(PREFIX, PROGRAM))
        print(f"apt-get install ./{os.path.basename(package)}: nothing fetched, {len(listed)} paths, "
              "the program carries cap_net_bind_service")

        home = first_session(PREFIX, helpers, work)

        kept = user_files(home)
        remove(paths, present_before, named_before)
        installed = False
        if user_files(home) != kept:
            fail("removing the package changed the user's own files")
        print(f"apt-get remove and purge: nothing of the package left, dpkg keeps no record of it; "
              f"the user's {len(kept)} files stay as they were")
    finally:
        if installed and package_status() != "not-installed":
            subprocess.run(["dpkg", "--purge", PACKAGE], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
