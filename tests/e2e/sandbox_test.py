#!/usr/bin/env python3
"""The built program where the engines' sandboxes cannot start, and after it was killed.

usage: sandbox_test.py no-user-namespaces BINARY ROOM_BROWSERS_DRIVER
       sandbox_test.py hidden-overflow-ids BINARY
       sandbox_test.py killed-launcher BINARY

no-user-namespaces: the program runs as an unprivileged user in a user namespace whose
user.max_user_namespaces leaves it none to make (as hardened systems do); it must end with
one line and status 101, leaving nothing behind, and a room window must say why it cannot
open; root there needs no user namespace, and its launcher opens. hidden-overflow-ids: the
kernel's overflow user id cannot be read (some containers hide it), so WebKit's bubblewrap
cannot map the user; again one line and 101, nothing left. killed-launcher: the
launcher is killed (SIGKILL) with its sandbox records in the runtime folder; the next
start removes them, and keeps a live process's and another user's.
"""
import glob
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from launcher_ui import (  # noqa: E402
    LAUNCHER_TITLE, RUNTIME_DIRS, Failure, Windows, as_user, check, leftovers, program_env,
    wait_for)

SKIP = 77
START_FAILURE = "error running Murkhalls desktop client: "


def without_user_namespaces(argv, as_root=False):
    """argv as uid 1000 in a user namespace that may make no further one: the outer
    namespace allows one nested namespace, which this one uses up. as_root: argv as
    root of a namespace that may make none."""
    script = ('echo 1 > /proc/sys/user/max_user_namespaces && '
              'exec unshare --user --map-user=1000 --map-group=1000 -- "$@"')
    if as_root:
        script = 'echo 0 > /proc/sys/user/max_user_namespaces && exec "$@"'
    return ["unshare", "--user", "--map-root-user", "--", "sh", "-c", script, "sh", *argv]


def ends_with_one_line(argv, env, dirs, cause):
    """The program ends with status 101 and one line naming `cause`, leaving nothing."""
    r = subprocess.run(argv, env=env, cwd=dirs["HOME"], capture_output=True, timeout=60)
    stderr = r.stderr.decode("utf-8", "replace")
    lines = stderr.splitlines()
    check(r.returncode == 101, "exit %d, want 101; stderr %r" % (r.returncode, stderr[-2000:]))
    check(len(lines) == 1 and lines[0].startswith(START_FAILURE) and cause in lines[0],
          "stderr is not one line naming the cause: %r" % stderr[-2000:])
    check(not leftovers(dirs), "files left behind: %r" % leftovers(dirs))
    print("ok launcher: exit 101, %r, nothing left" % lines[0])


def with_hidden_overflow_ids(argv, unreadable):
    """argv as uid 1000 in a user namespace where /proc/sys/kernel/overflowuid is a file it may
    not read (`unreadable`, 0600 and owned by a user no namespace here maps)."""
    script = ('mount --bind "$0" /proc/sys/kernel/overflowuid && '
              'exec unshare --user --map-user=1000 --map-group=1000 -- "$@"')
    return ["unshare", "--user", "--map-root-user", "--mount", "--", "sh", "-c", script, unreadable,
            *argv]


def hidden_overflow_ids(binary, root):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("SKIP: needs root and unshare to hide the overflow ids")
        return SKIP
    unreadable = os.path.join(root, "overflowuid")
    with open(unreadable, "w") as f:
        f.write("65534\n")
    os.chmod(unreadable, 0o600)
    os.chown(unreadable, 54321, 54321)
    os.chmod(root, 0o755)
    probe = subprocess.run(with_hidden_overflow_ids(["cat", "/proc/sys/kernel/overflowuid"], unreadable),
                           capture_output=True, timeout=30)
    if probe.returncode == 0:
        print("SKIP: the overflow id stays readable here")
        return SKIP
    env, dirs = program_env(root)
    ends_with_one_line(with_hidden_overflow_ids([binary], unreadable), env, dirs, "overflowuid")
    return 0


def can_deny_user_namespaces():
    if not shutil.which("unshare"):
        return False
    inside = subprocess.run(without_user_namespaces(["true"]), capture_output=True, timeout=30)
    nested = subprocess.run(without_user_namespaces(["unshare", "--user", "true"]),
                            capture_output=True, timeout=30)
    return inside.returncode == 0 and nested.returncode != 0


def ended_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def room_window_refusal(driver, env):
    """The room engine asked for a window there: the reason it gives."""
    proc = subprocess.Popen(without_user_namespaces([driver]), env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    events = queue.Queue()
    threading.Thread(target=lambda: [events.put(json.loads(l)) for l in proc.stdout],
                     daemon=True).start()
    try:
        proc.stdin.write(json.dumps({"cmd": "open", "label": "murkhall-1",
                                     "url": "http://127.0.0.1:9/murkhalls/a#key=x",
                                     "title": "Murkhall", "class": "murkhalls"}) + "\n")
        proc.stdin.flush()
        while True:
            try:
                event = events.get(timeout=60)
            except queue.Empty:
                raise Failure("the room engine gave no answer within 60 s")
            if event.get("event") == "opened":
                return event.get("error")
    finally:
        if proc.poll() is None:
            proc.stdin.write(json.dumps({"cmd": "quit"}) + "\n")
            proc.stdin.close()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def no_user_namespaces(binary, driver, root):
    if not can_deny_user_namespaces():
        print("SKIP: cannot make a user namespace that denies nested ones here")
        return SKIP
    env, dirs = program_env(root)
    ends_with_one_line(without_user_namespaces([binary]), env, dirs, "user namespace")

    reason = room_window_refusal(driver, env)
    check(reason and "user namespace" in reason, "the room window's refusal: %r" % reason)
    check(not leftovers(dirs), "files left behind by the room engine: %r" % leftovers(dirs))
    print("ok room window refused: %r" % reason)

    # Root's bubblewrap uses root's own rights, no user namespace: the launcher opens.
    app = subprocess.Popen(without_user_namespaces([binary], as_root=True), env=env,
                           cwd=dirs["HOME"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wins = Windows(app.pid)
        wins.close(wins.await_one(LAUNCHER_TITLE, 60))
        rc = app.wait(timeout=30)
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
    check(rc == 0, "as root there: exit %d; stderr %r" % (rc, app.stderr.read()[-2000:]))
    check(not leftovers(dirs), "files left behind as root: %r" % leftovers(dirs))
    print("ok as root there: the launcher opened and ended with 0, nothing left")
    return 0


def records_of(runtime, pid):
    return glob.glob(os.path.join(runtime, ".flatpak", "webkit-%d-*" % pid))


def plant_record(runtime, name, owner=None):
    path = os.path.join(runtime, ".flatpak", name)
    os.makedirs(path)
    with open(os.path.join(path, "bwrapinfo.json"), "w") as f:
        f.write('{"child-pid": 1}\n')
    if owner is not None:
        for p in (os.path.join(path, "bwrapinfo.json"), path):
            os.chown(p, owner, owner)
    return path


def plant_dead_socket(runtime, name):
    os.makedirs(os.path.join(runtime, "webkitgtk"), exist_ok=True)
    path = os.path.join(runtime, "webkitgtk", name)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()
    return path


def start_launcher(binary, env, dirs):
    app = subprocess.Popen(as_user([binary]), env=env, cwd=dirs["HOME"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wins = Windows(app.pid)
    return app, wins, wins.await_one(LAUNCHER_TITLE, 60)


def killed_launcher(binary, root):
    check(os.environ.get("DISPLAY"), "DISPLAY is not set; run under xvfb-run")
    env, dirs = program_env(root)
    runtime = dirs["XDG_RUNTIME_DIR"]
    procs = []
    try:
        app, _, _ = start_launcher(binary, env, dirs)
        procs.append(app)
        killed = wait_for("the launcher's sandbox records", lambda: records_of(runtime, app.pid), 30)
        app.kill()
        app.wait(timeout=30)
        print("killed launcher %d, its records left: %r" % (
            app.pid, [os.path.basename(p) for p in records_of(runtime, app.pid)]))

        dead = ended_pid()
        removed = killed + [plant_record(runtime, "webkit-%d-3" % dead),
                            plant_dead_socket(runtime, "bus-proxy-DEAD01")]
        kept = [plant_record(runtime, "webkit-%d-1" % os.getpid())]  # a live process's
        if os.geteuid() == 0:  # only root can give a folder to another user
            kept.append(plant_record(runtime, "webkit-%d-2" % dead, owner=4242))

        app, wins, launcher = start_launcher(binary, env, dirs)
        procs.append(app)
        gone = [p for p in removed if os.path.lexists(p)]
        check(not gone, "left after the next start: %r" % gone)
        missing = [p for p in kept if not os.path.exists(os.path.join(p, "bwrapinfo.json"))]
        check(not missing, "removed though live or another user's: %r" % missing)
        wins.close(launcher)
        rc = app.wait(timeout=30)
        check(rc == 0, "exit %d; stderr %r" % (rc, app.stderr.read()[-2000:]))
        for path in kept:  # then the folder holding them, if nothing else is there
            shutil.rmtree(path)
        os.rmdir(os.path.join(runtime, ".flatpak"))
        check(not leftovers(dirs), "files left behind: %r" % leftovers(dirs))
        print("ok next start removed %d dead records and sockets, kept %d, left nothing"
              % (len(removed), len(kept)))
        return 0
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("no-user-namespaces", "hidden-overflow-ids",
                                                 "killed-launcher"):
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[2])
    root = tempfile.mkdtemp(prefix="murkhalls-sandbox-")
    try:
        if sys.argv[1] == "no-user-namespaces":
            return no_user_namespaces(binary, os.path.abspath(sys.argv[3]), root)
        if sys.argv[1] == "hidden-overflow-ids":
            return hidden_overflow_ids(binary, root)
        return killed_launcher(binary, root)
    except Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
        for runtime in RUNTIME_DIRS:
            shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
