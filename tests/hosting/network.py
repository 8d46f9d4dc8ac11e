"""Hosts as network namespaces on one bridge, with loopback-range addresses only.

`TestNetwork(prefix, {name: address})` makes a namespace per host and one for
the bridge, each host joined to it by a veth; `remove()` takes all of it away
(namespaces, their /etc/netns folders), also after a half-made start.
127.x.y.z addresses cross veths once a namespace keeps only 127.0.0.1 as its
local loopback route and allows such addresses off lo (route_localnet); IPv6
is off, so no link-local address shows up either.

`inside(namespace)` switches the calling thread into a namespace while a
socket is made there (a socket stays in the namespace it was made in).
"""
import contextlib
import ctypes
import os
import subprocess

CLONE_NEWNET = 0x40000000
BRIDGE = "br0"
NO_IPV6 = ("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
           "net.ipv6.conf.default.disable_ipv6=1")
_libc = ctypes.CDLL(None, use_errno=True)


def _run(*argv):
    subprocess.run(argv, check=True, timeout=20, capture_output=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


@contextlib.contextmanager
def inside(namespace):
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open(f"/run/netns/{namespace}", os.O_RDONLY)
    try:
        _setns(target)
        yield
    finally:
        _setns(own)
        os.close(target)
        os.close(own)


class TestNetwork:
    def __init__(self, prefix, hosts, names=None):
        """hosts: {host: IPv4 address}; names: {DNS name: address} for every host's /etc/hosts."""
        self.prefix = prefix
        self.hosts = dict(hosts)
        self.names = dict(names or {})
        self.made = []

    def namespace(self, host):
        return f"{self.prefix}-{host}"

    @property
    def bridge(self):
        return f"{self.prefix}-br"

    def _add_namespace(self, name):
        _run("ip", "netns", "add", name)
        self.made.append(name)
        self.exec_in(name, "ip", "link", "set", "lo", "up")

    def exec_in(self, name, *argv):
        _run("ip", "netns", "exec", name, *argv)

    def create(self):
        self.made_etc_netns = not os.path.exists("/etc/netns")
        self._add_namespace(self.bridge)
        self.exec_in(self.bridge, *NO_IPV6)
        self.exec_in(self.bridge, "ip", "link", "add", BRIDGE, "type", "bridge")
        self.exec_in(self.bridge, "ip", "link", "set", BRIDGE, "up")
        for index, (host, address) in enumerate(self.hosts.items()):
            self._add_host(host, address, f"{self.prefix[-6:]}p{index}")
        return self

    def _add_host(self, host, address, port):
        ns = self.namespace(host)
        self._write_hosts(ns)
        self._add_namespace(ns)
        # Made in the bridge's namespace, so neither end ever holds an IPv6 address.
        self.exec_in(self.bridge, "ip", "link", "add", port, "type", "veth", "peer", "name", "eth0",
                     "netns", ns)
        self.exec_in(self.bridge, "ip", "link", "set", port, "master", BRIDGE, "up")
        self.exec_in(ns, *NO_IPV6, "net.ipv6.conf.eth0.disable_ipv6=1",
                     "net.ipv4.conf.all.route_localnet=1", "net.ipv4.conf.eth0.route_localnet=1")
        self.exec_in(ns, "ip", "route", "del", "local", "127.0.0.0/8", "dev", "lo", "table",
                     "local")
        self.exec_in(ns, "ip", "route", "replace", "local", "127.0.0.1", "dev", "lo", "table",
                     "local")
        self.exec_in(ns, "ip", "addr", "add", address + "/24", "dev", "eth0")
        self.exec_in(ns, "ip", "link", "set", "eth0", "up")

    def _write_hosts(self, ns):
        folder = f"/etc/netns/{ns}"
        os.makedirs(folder, exist_ok=False)
        with open(os.path.join(folder, "hosts"), "w", encoding="ascii") as f:
            f.write("127.0.0.1 localhost\n")
            for name, address in self.names.items():
                f.write(f"{address} {name}\n")

    def addresses(self, host):
        """Every address a host's namespace holds."""
        shown = subprocess.run(["ip", "netns", "exec", self.namespace(host), "ip", "-o", "addr"],
                               check=True, capture_output=True, text=True, timeout=10).stdout
        return sorted(line.split()[3] for line in shown.splitlines())

    def command(self, host, argv):
        """argv run inside host's namespace (with its /etc/hosts)."""
        return ["ip", "netns", "exec", self.namespace(host), *argv]

    def remove(self):
        for name in reversed(self.made):
            subprocess.run(["ip", "netns", "del", name], timeout=20, capture_output=True)
        for host in self.hosts:
            folder = f"/etc/netns/{self.namespace(host)}"
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(folder, "hosts"))
            with contextlib.suppress(FileNotFoundError, OSError):
                os.rmdir(folder)
        if getattr(self, "made_etc_netns", False):
            with contextlib.suppress(OSError):
                os.rmdir("/etc/netns")  # unless someone else has put a folder there since
        self.made = []

    def leftovers(self):
        listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True,
                                timeout=10).stdout
        found = [line.split()[0] for line in listed.splitlines()
                 if line.split() and line.split()[0].startswith(self.prefix + "-")]
        found += [f"/etc/netns/{self.namespace(h)}" for h in self.hosts
                  if os.path.exists(f"/etc/netns/{self.namespace(h)}")]
        return found
