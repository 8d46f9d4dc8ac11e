#!/usr/bin/env python3
"""Black-box run of the built launcher under the X server named by DISPLAY.

usage: e2e_test.py MURKHALLS_BINARY --label FINGERPRINT_LABEL

Driven only with keyboard and mouse (xdotool); results are read from outside:
window captions (X properties), the loopback room server's log and reports,
and the launcher's status text through the PRIMARY selection after select-all.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from launcher_ui import (  # noqa: E402
    LAUNCHER_TITLE, SESSION_TITLE, RUNTIME_DIRS, Failure, Launcher, Windows,
    as_user, check, leftovers, program_env, wait_for, xdo)

FP_RE = re.compile(r"^Key Fingerprint: ([0-9A-F]{2}(?:-[0-9A-F]{2}){5})$")


def reference_fingerprint(label, slug, passphrase):
    digest = hashlib.sha256((label + slug + ":" + passphrase).encode("utf-8")).digest()
    return "-".join("%02X" % b for b in digest[:6])


def fetch_reports(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/reports" % port, timeout=10) as r:
        return json.load(r)


def scenario_no_display(binary, root):
    os.mkdir(os.path.join(root, "nodisplay"))
    env, _ = program_env(os.path.join(root, "nodisplay"))
    env.pop("DISPLAY", None)
    r = subprocess.run([binary], env=env, capture_output=True, timeout=60)
    stderr = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 101, "without DISPLAY: exit %d, want 101; stderr %r" % (r.returncode, stderr))
    check(stderr.startswith("error running Murkhalls desktop client: "),
          "without DISPLAY: stderr %r" % stderr)
    print("ok (e) no display: exit 101, %r" % stderr.strip()[:100])


def run(binary, label):
    for tool in ("xdotool", "xclip"):
        check(shutil.which(tool), "%s is not installed (scripts/install-deps.sh)" % tool)
    check(os.environ.get("DISPLAY"), "DISPLAY is not set; run under xvfb-run")
    root = tempfile.mkdtemp(prefix="murkhalls-e2e-")
    procs = []
    try:
        scenario_no_display(binary, root)

        # Room server: its files live outside the program's directories.
        server_dir = os.path.join(root, "server")
        os.mkdir(server_dir)
        log_path = os.path.join(server_dir, "requests.log")
        server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "room_server.py"), "--port", "0",
             "--label", label, "--log", log_path,
             "--reports", os.path.join(server_dir, "reports.jsonl")],
            stdout=subprocess.PIPE, text=True)
        procs.append(server)
        m = re.match(r"listening on http://127\.0\.0\.1:(\d+)", server.stdout.readline())
        check(m, "room server did not start")
        port = int(m.group(1))
        origin = "http://127.0.0.1:%d" % port

        prog_root = os.path.join(root, "program")
        os.mkdir(prog_root)
        env, dirs = program_env(prog_root)
        app = subprocess.Popen(as_user([binary]), env=env, cwd=dirs["HOME"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        procs.append(app)
        wins = Windows(app.pid)
        launcher = Launcher(wins, wins.await_one(LAUNCHER_TITLE, 60))
        launcher.status("Ready", 60)  # the window maps before its page has loaded

        # (a) create a room on the loopback server.
        slug = "e2e-%d" % os.getpid()
        tier = "extra"
        launcher.create(slug, origin, tier_steps=1)  # tier: basic -> extra
        room_title = "Murkhall — %s (E2EE)" % slug
        room_wid = wins.await_one(room_title)
        reports = wait_for("the room page's report", lambda: fetch_reports(port), 30)
        rep = reports[0]
        check(rep["slug"] == slug and rep["tier"] == tier,
              "room page saw slug %r tier %r" % (rep["slug"], rep["tier"]))
        passphrase = rep["passphrase"] or ""
        check(re.fullmatch(r"[A-Za-z0-9]{24}", passphrase), "passphrase %r" % passphrase)
        check(rep["fingerprint"] == reference_fingerprint(label, slug, passphrase),
              "page fingerprint %r, reference %r (%s)" % (
                  rep["fingerprint"], reference_fingerprint(label, slug, passphrase),
                  rep["fingerprintError"]))
        status, fp_line = launcher.status("Opened encrypted incognito room: ")
        check(status == "Opened encrypted incognito room: " + slug, "status %r" % status)
        m = FP_RE.match(fp_line)
        check(m, "fingerprint box %r" % fp_line)
        check(m.group(1) == rep["fingerprint"],
              "launcher shows %s, room page computed %s" % (m.group(1), rep["fingerprint"]))
        check(not rep["bridge"], "the room page has a bridge object")
        for name in ("create_encrypted_room", "open_room_window", "shell|app_name"):
            # Posted by hand, without the call key: no answer, nothing done.
            call = rep["calls"].get(name)
            check(call is None or (call.get("ok") is None and call.get("reply") is None),
                  "call %s from the room page: %r" % (name, call))
        with open(log_path, encoding="utf-8") as f:
            log = f.read()
        check("GET /murkhalls/%s?tier=%s " % (slug, tier) in log, "server log: %r" % log)
        check(passphrase not in log, "the passphrase reached the server log: %r" % log)
        check(len(wins.with_title(room_title)) == 1, "bridge calls opened extra windows")
        print("ok (a) create: %r, fingerprint %s, no bridge in the room, key kept from server"
              % (room_title, m.group(1)))

        # (b) joins. The invite is pasted from the clipboard, padded with blanks.
        invite = "%s/murkhalls/%s?tier=%s#key=%s" % (origin, slug, tier, passphrase)
        clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        procs.append(clip)
        clip.stdin.write(("  \n " + invite + " \n  ").encode())
        clip.stdin.close()
        launcher.tab_until(origin)
        launcher.tab_on(None)
        launcher.tab_on("")
        xdo("key", "ctrl+a", "BackSpace", "ctrl+v")
        # Pasting fetches the clipboard asynchronously; poll until the text is in.
        invite_field = wait_for("the pasted invite in the field",
                                lambda: launcher.field_text(), 10, 0.2)
        check(invite_field.strip() == invite, "pasted field holds %r" % invite_field)
        launcher.tab_on(None)
        xdo("key", "Return")
        session_wid = wins.await_one(SESSION_TITLE)
        status, _ = launcher.status("Opened encrypted incognito session.")
        wait_for("the joined room's report", lambda: len(fetch_reports(port)) >= 2, 30)
        joined = fetch_reports(port)[1]
        check(joined["slug"] == slug and joined["passphrase"] == passphrase
              and joined["fingerprint"] == rep["fingerprint"],
              "joined page saw %r" % {k: joined[k] for k in ("slug", "passphrase", "fingerprint")})
        print("ok (b) join pasted invite: %r opened, same fingerprint" % SESSION_TITLE)

        refusals = [
            ("", "Paste an encrypted invite URL first."),
            ("http://localhost:%d/murkhalls/%s?tier=basic#key=%s" % (port, slug, passphrase),
             "Error: Only HTTPS Murkhall servers are permitted."),
            ("murkhalls/%s#key=%s" % (slug, passphrase),
             "Error: Invalid room URL: relative URL without a base"),
        ]
        for text, want in refusals:
            before = wins.titles()
            launcher.join(origin, invite_field, text)
            invite_field = text
            status, _ = launcher.status(want[:12])
            check(status == want, "join %r: status %r, want %r" % (text, status, want))
            # The status is written after the refusal, so a window would already be there.
            check(wins.titles() == before, "join %r changed the windows: %r" % (
                text, wins.titles()))
            print("ok (b) join %r refused: %r, no window" % (text, status))
        with open(log_path, encoding="utf-8") as f:
            log = f.read()
        check(passphrase not in log, "the passphrase reached the server log")
        check(log.count("GET /murkhalls/") == 2, "room page loads: %r" % log)

        # (c) closing the launcher leaves the rooms running; closing them ends the program.
        wins.close(launcher.wid)
        wait_for("the launcher window to go", lambda: launcher.wid not in wins.titles(), 20)
        time.sleep(1.0)  # a wrongly exiting process needs a moment to do so
        check(app.poll() is None, "program exited (%s) with room windows open" % app.poll())
        check(set(wins.titles()) == {room_wid, session_wid},
              "windows after closing the launcher: %r" % wins.titles())
        wins.close(room_wid)
        wait_for("the room window to go", lambda: room_wid not in wins.titles(), 20)
        check(app.poll() is None, "program exited with a room window open")
        wins.close(session_wid)
        try:
            rc = app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("program still running after its last window closed")
        stderr = app.stderr.read().decode("utf-8", "replace")
        check(rc == 0, "exit status %d after the last window closed; stderr %r" % (rc, stderr[-2000:]))
        print("ok (c) launcher closed first: program lived on; last window closed: exit 0")

        # (d) nothing left on disk in the program's home, XDG and temp directories.
        left = leftovers(dirs)
        check(not left, "files left behind: %r" % left)
        print("ok (d) no files under HOME, XDG_* and TMPDIR")
    except Failure:
        shot = os.environ.get("E2E_SCREENSHOT")
        if shot:  # for a person looking into a failure
            subprocess.run(["import", "-window", "root", shot], timeout=30)
        for p in procs:
            if p.poll() is None and p.stderr is not None and p.args[-1:] == [binary]:
                p.kill()
                print("program's standard error:\n" + p.stderr.read().decode("utf-8", "replace")[-3000:])
        raise
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)
        for runtime in RUNTIME_DIRS:
            shutil.rmtree(runtime, ignore_errors=True)
    check(not os.path.exists(root), "could not remove %s" % root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--label", required=True, help="MURKHALLS_FINGERPRINT_LABEL of the build")
    args = parser.parse_args()
    try:
        run(os.path.abspath(args.binary), args.label)
    except Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1
    print("all e2e scenarios passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
