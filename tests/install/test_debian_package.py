"""The Debian package made by `cpack -G DEB` from the build tree: the files
of an install below /usr, the shared libraries' packages computed by
dpkg-shlibdeps beside the run-time pieces named by hand, and the
post-install step that lets the program receive on port 80."""

import os
import re
import shutil
import sys
import tempfile

from installed import PROGRAM, UFW_PROFILE, build_package, expected_files, fail, run

# Packages of libraries the program links: dpkg-shlibdeps finds them.
COMPUTED = ["libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6", "libxml2"]
# Run-time pieces nothing links: named in the package by hand.
NAMED = ["qt6-qpa-plugins", "fonts-wqy-zenhei", "libcanberra-pulse", "libcap2-bin"]


def check_fields(package):
    field = lambda name: run("dpkg-deb", "-f", package, name).strip()  # noqa: E731
    architecture = run("dpkg", "--print-architecture").strip()
    for name, value in (("Package", "mirelo-chat"), ("Architecture", architecture), ("Section", "net")):
        if field(name) != value:
            fail(f"{name}: {field(name)!r}, not {value!r}")
    if os.path.basename(package) != f"mirelo-chat_{field('Version')}_{architecture}.deb":
        fail(f"package file name {os.path.basename(package)}")
    depends = field("Depends")
    names = {re.split(r"[ (]", d.strip())[0] for d in depends.split(",")}
    missing = [d for d in COMPUTED + NAMED if d not in names]
    if missing:
        fail(f"Depends lacks {missing}: {depends}")
    versioned = [d for d in COMPUTED if re.search(re.escape(d) + r" \(>= [^)]+\)", depends)]
    if versioned != COMPUTED:
        fail(f"the computed dependencies carry no minimum versions: {depends}")
    print(f"Depends: {depends}")


def check_contents(package, source_dir):
    listing = run("dpkg-deb", "-c", package).splitlines()
    # Below /usr as below an install's prefix, but /usr's configuration is in /etc.
    files = sorted(path[len("./usr/"):] if path.startswith("./usr/") else path[len("./"):]
                   for path in (line.split()[-1] for line in listing) if not path.endswith("/"))
    expected = expected_files(source_dir)
    if files != expected:
        fail(f"package files differ:\n missing {sorted(set(expected) - set(files))}\n"
             f" unexpected {sorted(set(files) - set(expected))}")
    for line in listing:
        if line.split()[-1] == "./usr/" + PROGRAM and not line.startswith("-rwxr-xr-x root/root"):
            fail(f"the program's entry: {line}")
        if line.startswith("d") and not line.startswith("drwxr-xr-x root/root"):
            fail(f"a folder every user must read and enter is not: {line}")
    print(f"{len(files)} files below /usr and /etc, as an install lays them out; every folder open to all users")


def check_maintainer_scripts(package, work):
    control = os.path.join(work, "control")
    run("dpkg-deb", "-e", package, control)
    scripts = sorted(set(os.listdir(control)) - {"control", "md5sums", "conffiles"})
    if scripts != ["postinst"]:
        fail(f"maintainer scripts {scripts}: only postinst is wanted")
    postinst = os.path.join(control, "postinst")
    if not os.access(postinst, os.X_OK):
        fail("postinst is not executable")
    run("sh", "-n", postinst)
    text = open(postinst).read()
    if f"program=/usr/{PROGRAM}" not in text or 'setcap cap_net_bind_service=+ep "$program"' not in text:
        fail(f"postinst does not give the program the capability:\n{text}")
    print("postinst gives the program cap_net_bind_service; no other maintainer script")
    conffiles = open(os.path.join(control, "conffiles")).read().split()
    if conffiles != ["/" + UFW_PROFILE]:
        fail(f"conffiles {conffiles}: the ufw profile, and only it, is configuration")
    print("conffiles: the ufw profile")


def main():
    build_dir, source_dir = sys.argv[1], sys.argv[2]
    for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "file"):
        if not shutil.which(tool):
            fail(f"{tool} is missing (scripts/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix="mirelo-deb-")
    try:
        package = build_package(build_dir, work)
        check_fields(package)
        check_contents(package, source_dir)
        check_maintainer_scripts(package, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
