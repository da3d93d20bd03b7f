#!/usr/bin/python3
"""A folder on a slow file system of its own, as a network share on a poor link is: a FUSE file
system over a backing folder, mounted at a mount point, whose writes wait while the file HOLD
exists and then go at RATE bytes a second. While the file HOLD + ".lookups" exists, the folder
does not answer at all, as a hard-mounted share that has gone away: every look at a name in it (a
stat, an open, a test whether a name is free or a folder may be written) waits, and a signal the
caller handles (SIGTERM) does not end the wait; only SIGKILL does. Everything else passes straight
to the backing folder.

    slow_folder.py BACKING MOUNT_POINT HOLD RATE LIFETIME

It prints "mounted" once the mount point serves, and touches HOLD + ".held" while a write waits
there, HOLD + ".looked-up" while a look waits. It unmounts itself after LIFETIME seconds at most;
unmounted, it ends. As root it mounts through the kernel; another user needs fusermount (Debian's
fuse3).
"""
import errno
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import fusepy


class SlowFolder(fusepy.Operations):
    def __init__(self, backing, hold, rate):
        self.backing = backing
        self.hold = hold
        self.rate = rate
        # Set as the folder goes away: whatever still waits is answered.
        self.closing = threading.Event()

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def _unanswered(self, path):
        # The mount point itself still answers, as the place of a share does.
        if path != "/" and os.path.exists(self.hold + ".lookups"):
            open(self.hold + ".looked-up", "w").close()
            caller = fusepy.fuse_get_context()[2]
            while os.path.exists(self.hold + ".lookups") and not self.closing.is_set():
                # The interrupt FUSE sends when the caller takes a signal goes unanswered, so the
                # kernel keeps the caller waiting, as a hard mount's server that is gone does.
                # A hard mount lets a caller go once it is killed; FUSE instead waits for this
                # answer once the request is read, so that is answered here.
                if being_killed(caller):
                    raise fusepy.FuseOSError(errno.EINTR)
                time.sleep(0.01)

    def getattr(self, path, fh=None):
        # Every look at a name reaches the file system as a getattr of its path.
        if fh is None:
            self._unanswered(path)
        info = os.lstat(self._path(path))
        return {key: getattr(info, key) for key in ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink",
                                                    "st_size", "st_uid")}

    def access(self, path, amode):
        # Whether a folder in it may be written is a question to the server too.
        self._unanswered(path)
        if not os.access(self._path(path), amode):
            raise fusepy.FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def statfs(self, path):
        info = os.statvfs(self._path(path))
        return {key: getattr(info, key) for key in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                                                    "f_files", "f_flag", "f_frsize", "f_namemax")}

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times, follow_symlinks=False)

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        if os.path.exists(self.hold):
            open(self.hold + ".held", "w").close()
            while os.path.exists(self.hold):
                time.sleep(0.01)
        time.sleep(len(data) / self.rate)
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0


def being_killed(thread):
    """Whether SIGKILL waits for that thread (or its process), or it is gone."""
    try:
        with open("/proc/%d/status" % thread) as status:
            pending = [int(line.split()[1], 16) for line in status if line.startswith(("SigPnd:", "ShdPnd:"))]
    except (OSError, ValueError, IndexError):
        return True
    return any(mask & (1 << (signal.SIGKILL - 1)) for mask in pending)


def unmount(mount_point):
    """A lazy unmount: by the kernel for root, else through fusermount."""
    if os.geteuid() == 0 or shutil.which("fusermount") is None:
        subprocess.run(["umount", "-l", mount_point], check=False)
    else:
        subprocess.run(["fusermount", "-u", "-z", mount_point], check=False)


def main():
    backing, mount_point, hold, rate, lifetime = sys.argv[1:6]

    def announce():
        deadline = time.monotonic() + 20
        while not os.path.ismount(mount_point) and time.monotonic() < deadline:
            time.sleep(0.01)
        print("mounted", flush=True)
        time.sleep(float(lifetime))
        folder.closing.set()
        unmount(mount_point)

    folder = SlowFolder(backing, hold, float(rate))
    threading.Thread(target=announce, daemon=True).start()
    fusepy.FUSE(folder, mount_point, foreground=True, nothreads=False, big_writes=True)


if __name__ == "__main__":
    main()
