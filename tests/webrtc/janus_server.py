"""Debian's Janus WebRTC Server with only its VideoRoom plugin and HTTP API, on loopback.

Everything comes from a private configuration folder written here; Janus
answers its API on 127.0.0.1, gathers ICE candidates on one given loopback
address only (no STUN, no IPv6, no mDNS) and is bounded in time so it cannot
outlive a broken test. Like libnice, Janus skips interfaces flagged loopback,
and an enforce list that matches nothing ("lo") falls back to every other
interface: so the list names the address itself.
"""
import json
import os
import subprocess
import time
import urllib.request

from lifetime import bounded, end_with_parent

JANUS = "/usr/bin/janus"
LIB = "/usr/lib/x86_64-linux-gnu/janus"
KEEP_PLUGIN = "libjanus_videoroom.so"
KEEP_TRANSPORT = "libjanus_http.so"


def _available(folder):
    """The .so names Janus will look for (Debian ships them as name.so.VERSION too)."""
    found = set()
    for n in os.listdir(os.path.join(LIB, folder)):
        found.add(n.split(".so")[0] + ".so")
    return sorted(found)


def _disabled(folder, keep):
    return ",".join(n for n in _available(folder) if n != keep)


def write_config(folder, port, ice_address, rooms):
    """rooms: {slug: recording folder}; each room records what the SFU relays."""
    empty = os.path.join(folder, "none")
    os.makedirs(empty, exist_ok=True)
    core = f"""general: {{
	configs_folder = "{folder}"
	plugins_folder = "{LIB}/plugins"
	transports_folder = "{LIB}/transports"
	events_folder = "{empty}"
	loggers_folder = "{empty}"
	interface = "{ice_address}"
	debug_level = 4
	session_timeout = 30
	server_name = "murkhalls-test"
	protected_folders = ["/bin", "/boot", "/dev", "/etc", "/lib", "/proc", "/sbin", "/sys", "/usr", "/var"]
}}
media: {{
	ipv6 = false
	rtp_port_range = "20000-20999"
}}
nat: {{
	ice_enforce_list = "{ice_address}"
	ignore_mdns = true
}}
plugins: {{
	disable = "{_disabled("plugins", KEEP_PLUGIN)}"
}}
transports: {{
	disable = "{_disabled("transports", KEEP_TRANSPORT)}"
}}
"""
    http = f"""general: {{
	json = "plain"
	base_path = "/janus"
	http = true
	ip = "127.0.0.1"
	port = {port}
	https = false
}}
admin: {{
	admin_http = false
	admin_https = false
}}
"""
    videoroom = "general: {\n\tstring_ids = true\n}\n"
    for slug, rec_dir in rooms.items():
        videoroom += f"""room-{slug}: {{
	description = "{slug}"
	publishers = 10
	videocodec = "vp8"
	audiocodec = "opus"
	bitrate = 512000
	fir_freq = 2
	record = true
	rec_dir = "{rec_dir}"
}}
"""
    files = {"janus.jcfg": core, "janus.transport.http.jcfg": http,
             "janus.plugin.videoroom.jcfg": videoroom}
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    return os.path.join(folder, "janus.jcfg")


class JanusServer:
    def __init__(self, folder, port, ice_address, rooms, lifetime_s):
        self.folder = folder
        self.port = port
        self.url = f"http://127.0.0.1:{port}/janus"
        self.log_path = os.path.join(folder, "janus.log")
        config = write_config(folder, port, ice_address, rooms)
        self.log = open(self.log_path, "w", encoding="utf-8")
        self.proc = subprocess.Popen(
            bounded([JANUS, "-F", folder, "-C", config, "--disable-colors"], lifetime_s),
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=end_with_parent)

    def wait_ready(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("janus exited early, see " + self.log_path)
            try:
                with urllib.request.urlopen(self.url + "/info", timeout=2) as r:
                    return json.load(r)
            except OSError:
                time.sleep(0.2)
        raise RuntimeError("janus did not answer on " + self.url)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def log_text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()
