"""The program installed by `cmake --install` as root into a prefix carries
the capability to receive on port 80, and a new user's first session with it
goes as it should (new_user.py)."""

import os
import shutil
import sys
import tempfile

from e2e import arguments, need_root
from new_user import check_capability, first_session, need_user_tools

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install"))
from installed import PROGRAM, install  # noqa: E402


def main():
    need_root()
    need_user_tools()
    _, helpers = arguments()
    # The helpers lie in the build tree's bin folder.
    build_dir = os.path.dirname(os.path.abspath(helpers))
    work = tempfile.mkdtemp(prefix="mirelo-installed-")
    os.chmod(work, 0o755)
    prefix = os.path.join(work, "prefix")
    try:
        install(build_dir, prefix)
        check_capability(os.path.join(prefix, PROGRAM))
        print("installed as root: the program carries cap_net_bind_service")
        first_session(prefix, helpers, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
