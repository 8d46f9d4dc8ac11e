"""Child processes that end by themselves: a hard lifetime, and with the test.

`timeout` passes the signal it gets on to its child's process group, so a
test killed by CTest takes its servers and browsers with it.
"""
import ctypes
import signal

PR_SET_PDEATHSIG = 1


def bounded(argv, seconds):
    return ["timeout", "--kill-after=5", str(seconds), *argv]


def end_with_parent():
    """For Popen(preexec_fn=...): SIGTERM when the test process dies."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
