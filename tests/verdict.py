"""How a test script ends when it does not pass: failed, or skipped."""

import sys


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def skip(reason):
    # ctest treats exit code 77 as skipped (SKIP_RETURN_CODE)
    print("SKIP: " + reason, flush=True)
    sys.exit(77)
