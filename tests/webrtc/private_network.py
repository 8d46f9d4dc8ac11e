#!/usr/bin/env python3
"""A private network of loopback addresses only, for tests whose media must not leave the machine.

usage: private_network.py COMMAND [ARG...]
  runs COMMAND in a new user and network namespace holding 127.0.0.1 on lo and
  ICE_ADDRESS (127.0.0.2) on a veth; exits with COMMAND's status.

Chromium and Janus gather no ICE candidates on an interface flagged as
loopback, so the veth pair carries the second loopback address for both.
"""
import os
import subprocess
import sys

from lifetime import end_with_parent

IN_NAMESPACE = "MURKHALLS_PRIVATE_NETNS"
ICE_ADDRESS = "127.0.0.2"


def in_private_network():
    return os.environ.get(IN_NAMESPACE) == "1"


def rerun_inside(argv):
    """Runs `python3 argv...` again inside a new namespace; returns its exit code."""
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    cmd = ["unshare", "--user", "--map-root-user", "--net", "--", sys.executable, *argv]
    return subprocess.run(cmd, env=env, preexec_fn=end_with_parent).returncode


def bring_up_loopback():
    """Inside the namespace: lo and the veth up; returns the addresses it holds."""
    commands = [
        ["ip", "link", "set", "lo", "up"],
        ["ip", "link", "add", "murk-ice", "type", "veth", "peer", "name", "murk-peer"],
        ["ip", "link", "set", "murk-ice", "addrgenmode", "none"],
        ["ip", "link", "set", "murk-peer", "addrgenmode", "none"],
        ["ip", "addr", "add", ICE_ADDRESS + "/32", "dev", "murk-ice"],
        ["ip", "link", "set", "murk-peer", "up"],
        ["ip", "link", "set", "murk-ice", "up"],
    ]
    for cmd in commands:
        subprocess.run(cmd, check=True, timeout=10)
    shown = subprocess.run(["ip", "-o", "addr"], check=True, capture_output=True, text=True,
                           timeout=10).stdout
    addresses = [line.split()[3] for line in shown.splitlines()]
    if not all(a.startswith("127.") or a == "::1/128" for a in addresses):
        raise RuntimeError("the namespace holds other than loopback addresses: " +
                           " ".join(addresses))
    return addresses


def main():
    if len(sys.argv) < 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    if not in_private_network():
        return rerun_inside([os.path.abspath(__file__), *sys.argv[1:]])
    bring_up_loopback()
    env = dict(os.environ, MURKHALLS_ICE_ADDRESS=ICE_ADDRESS)
    return subprocess.run(sys.argv[1:], env=env, preexec_fn=end_with_parent).returncode


if __name__ == "__main__":
    sys.exit(main())
