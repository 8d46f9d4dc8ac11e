"""A throw-away machine: this host's own root under a tmpfs overlay, booted
with its own systemd by systemd-nspawn on a private network. Everything the
machine writes lands in the overlay's upper folder, which is in RAM and
removed with the machine. Run the program in a mount namespace of its own
(in_private_mounts) and systemd-nspawn dies with it, so a program killed
midway (a test's time limit) leaves no mount and no machine behind."""

import ctypes
import os
import sys
import shutil
import signal
import subprocess
import tempfile
import time


PRIVATE_MOUNTS = "MURKHALLS_NSPAWN_PRIVATE_MOUNTS"


def in_private_mounts():
    """Runs this program again in a mount namespace of its own, unless it
    already is; the namespace and its mounts go when the program ends."""
    if os.environ.get(PRIVATE_MOUNTS) == str(os.getpid()):
        return
    env = dict(os.environ)
    # unshare execs the program itself, so its pid is the new process's.
    command = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
               f'{PRIVATE_MOUNTS}=$$ exec "$0" "$@"', sys.executable, *sys.argv]
    os.execvpe("unshare", command, env)


def private_scratch():
    """A tmpfs of this program's mount namespace (over /mnt, which only this
    program then sees) for the machine and anything else it makes: it goes
    with the namespace, even if the program is killed."""
    assert os.environ.get(PRIVATE_MOUNTS) == str(os.getpid()), "call in_private_mounts() first"
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0700", "tmpfs", "/mnt"], check=True)
    return "/mnt"


def die_with_parent():
    """In the child before exec: SIGTERM when this program ends; nspawn then
    powers the machine off."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM


def descendants(pid):
    """Every process below pid, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def namespace_pid(pid):
    """The pid of a process in its innermost pid namespace."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("NSpid:"):
                    return int(line.split()[-1])
    except OSError:
        pass
    return None


class Machine:
    def __init__(self, name, scratch):
        self.name = name
        self.base = tempfile.mkdtemp(prefix=f"{name}-", dir=scratch)
        self.up = os.path.join(self.base, "up")
        self.root = os.path.join(self.base, "root")
        self.upper = os.path.join(self.up, "u")
        self.mounted = []
        self.nspawn = None
        self.leader = None
        self.console = os.path.join(self.base, "console.log")

    def boot(self, seconds):
        os.makedirs(self.up)
        os.makedirs(self.root)
        self._mount(["-t", "tmpfs", "-o", "mode=0700", "tmpfs", self.up])
        os.makedirs(self.upper)
        os.makedirs(os.path.join(self.up, "w"))
        self._mount(["-t", "overlay", "overlay", "-o",
                     f"lowerdir=/,upperdir={self.upper},workdir={os.path.join(self.up, 'w')}", self.root])
        with open(self.console, "w") as console:
            self.nspawn = subprocess.Popen(
                ["systemd-nspawn", "-D", self.root, "--private-network", "--register=no", "--link-journal=no",
                 "--keep-unit", "-M", self.name, "-b", "--console=pipe"],
                stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=die_with_parent)
        deadline = time.monotonic() + seconds
        while self.leader is None:
            if self.nspawn.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"systemd-nspawn did not start a machine:\n{self.console_text()}")
            self.leader = next((p for p in descendants(self.nspawn.pid) if namespace_pid(p) == 1), None)
            time.sleep(0.1)
        state = self.run(["systemctl", "is-system-running", "--wait"], check=False,
                         timeout=max(1, deadline - time.monotonic())).stdout.strip()
        return state

    def _mount(self, args):
        target = args[-1]
        subprocess.run(["mount", *args], check=True)
        self.mounted.append(target)

    def console_text(self):
        try:
            with open(self.console, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def run(self, cmd, check=True, timeout=120, input=None):
        """cmd in every namespace of the machine, with a plain environment."""
        full = ["nsenter", "-t", str(self.leader), "-a", "env", "-i",
                "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", "HOME=/root", *cmd]
        r = subprocess.run(full, text=True, capture_output=True, timeout=timeout, input=input)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} exited {r.returncode}:\n{r.stdout}{r.stderr}")
        return r

    def host_pid(self, pid):
        """This host's pid of the machine's process pid."""
        for candidate in descendants(self.nspawn.pid):
            if namespace_pid(candidate) == int(pid):
                return candidate
        raise LookupError(f"no process {pid} in the machine")

    def path(self, inside):
        """Where a path of the machine is seen from here."""
        return os.path.join(self.root, inside.lstrip("/"))

    def upper_entries(self):
        """Every path the machine changed, from the overlay's upper folder."""
        found = set()
        for folder, dirs, files in os.walk(self.upper):
            for entry in dirs + files:
                found.add("/" + os.path.relpath(os.path.join(folder, entry), self.upper))
        return found

    def destroy(self):
        """Powers the machine off (killing it if it does not stop) and removes
        every mount and folder, whatever state it was left in."""
        if self.nspawn is not None and self.nspawn.poll() is None:
            self.nspawn.send_signal(signal.SIGTERM)  # nspawn asks the machine's systemd to power off
            try:
                self.nspawn.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.nspawn.pid, signal.SIGKILL)
                self.nspawn.wait(timeout=10)
        for target in reversed(self.mounted):
            if subprocess.run(["umount", target]).returncode != 0:
                subprocess.run(["umount", "-l", target])
        self.mounted.clear()
        shutil.rmtree(self.base, ignore_errors=True)
