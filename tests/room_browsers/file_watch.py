"""Every regular file that appears under some directories, held open from the moment it appears.

A browser may write a file and delete it again before a test looks (a partial
download, say), and a room's directory is removed when its browser ends. Held
open, such a file's content can still be read after that, when nothing can
change it any more:

    watch = FileWatch([base]); ...; browser ends ...; watch.holding(b"secret"); watch.close()
"""
import ctypes
import ctypes.util
import os
import resource
import select
import stat
import struct
import threading

IN_CREATE = 0x100
IN_MOVED_TO = 0x80
IN_Q_OVERFLOW = 0x4000
IN_ONLYDIR = 0x1000000
IN_DONT_FOLLOW = 0x2000000
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = os.O_CLOEXEC
EVENT = struct.Struct("iIII")
READ_LIMIT = 64 << 20

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


class FileWatch:
    def __init__(self, roots):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.inotify = _libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.inotify < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.lock = threading.Lock()
        self.directories = {}  # watch descriptor: path
        self.files = {}        # (device, inode): (first path seen, fd)
        self.names = {}        # (device, inode): every path it was seen at (created, moved to)
        self.overflowed = False
        self.stop_read, self.stop_write = os.pipe()
        for root in roots:
            self._watch(root)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _watch(self, directory):
        # The watch first, then the listing: nothing created in between is missed.
        wd = _libc.inotify_add_watch(self.inotify, os.fsencode(directory),
                                     IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW)
        if wd < 0:
            return
        with self.lock:
            self.directories[wd] = directory
        try:
            entries = list(os.scandir(directory))
        except OSError:
            return
        for entry in entries:
            self._take(entry.path)

    def _take(self, path):
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            return  # gone already, a symlink, or not ours to read
        st = os.fstat(fd)
        if stat.S_ISDIR(st.st_mode):
            os.close(fd)
            self._watch(path)
            return
        inode = (st.st_dev, st.st_ino)
        with self.lock:
            if not stat.S_ISREG(st.st_mode) or inode in self.files:
                os.close(fd)
                self.names.setdefault(inode, set()).add(path)
                return
            self.files[inode] = (path, fd)
            self.names.setdefault(inode, set()).add(path)

    def _drain(self):
        while True:
            try:
                data = os.read(self.inotify, 1 << 16)
            except BlockingIOError:
                return
            offset = 0
            while offset < len(data):
                wd, mask, _, length = EVENT.unpack_from(data, offset)
                name = data[offset + EVENT.size:offset + EVENT.size + length].rstrip(b"\0")
                offset += EVENT.size + length
                if mask & IN_Q_OVERFLOW:
                    self.overflowed = True
                    continue
                with self.lock:
                    directory = self.directories.get(wd)
                if directory and name:
                    self._take(os.path.join(directory, os.fsdecode(name)))

    def _run(self):
        while True:
            ready, _, _ = select.select([self.inotify, self.stop_read], [], [])
            if self.stop_read in ready:
                return
            self._drain()

    def close(self):
        os.write(self.stop_write, b"x")
        self.thread.join()
        for _, fd in self.files.values():
            os.close(fd)
        for fd in (self.inotify, self.stop_read, self.stop_write):
            os.close(fd)

    def holding(self, needle, still_linked=False):
        """Every path each file seen so far was seen at, for the files whose content holds `needle`,
        read now; with still_linked, only those not deleted since."""
        self._drain()  # events not yet taken by the reader (each read takes whole events)
        found = []
        with self.lock:
            held = [(inode, fd) for inode, (_, fd) in self.files.items()]
        for inode, fd in held:
            st = os.fstat(fd)
            if still_linked and st.st_nlink == 0:
                continue
            if needle in os.pread(fd, min(st.st_size, READ_LIMIT), 0):
                with self.lock:
                    found += self.names[inode]
        return sorted(found)

    def count(self):
        with self.lock:
            return len(self.files)
