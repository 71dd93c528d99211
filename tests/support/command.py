"""The installed pyxz command and the xz tool run side by side: twin folders, runs through pipes or a pseudo-terminal."""
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
from pathlib import Path

TIMEOUT = 300
PYXZ = Path(sys.executable).with_name("pyxz")  # the console script of the installed package
_ENV = {k: v for k, v in os.environ.items() if k not in ("XZ_DEFAULTS", "XZ_OPT")}
_ENV["LC_ALL"] = "C"


def tool_env():
    return dict(_ENV)


def run(argv, cwd, stdin=b""):
    """(exit status, stdout, stderr lines) of a command fed `stdin` through a pipe."""
    proc = subprocess.run([str(a) for a in argv], cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=tool_env(), timeout=TIMEOUT, check=False)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace").splitlines()


def plain(lines, prog):
    """Messages with the program's name taken out, so that both tools' messages compare."""
    out = []
    for line in lines:
        if line.startswith(prog + ": "):
            line = line[len(prog) + 2:]
        out.append(line.replace("`%s --help'" % prog, "`PROG --help'").replace("'%s --help'" % prog, "'PROG --help'"))
    return out


def snapshot(folder):
    """Every entry of a folder: name -> (kind, contents or link target, permission bits, mtime in whole seconds)."""
    entries = {}
    for path in sorted(Path(folder).iterdir()):
        st = path.lstat()
        if path.is_symlink():
            entries[path.name] = ("link", os.readlink(path), None, None)
        elif path.is_dir():
            entries[path.name] = ("dir", None, None, None)
        elif not path.is_file():
            entries[path.name] = ("special", None, st.st_mode & 0o7777, None)
        else:
            entries[path.name] = ("file", path.read_bytes(), st.st_mode & 0o7777, int(st.st_mtime))
    return entries


class Twins:
    """Two folders made alike by `setup(folder)`: xz runs in one, pyxz in the other."""

    def __init__(self, root, setup):
        self.xz_dir, self.our_dir = Path(root) / "xz", Path(root) / "ours"
        for folder in (self.xz_dir, self.our_dir):
            if folder.exists():
                shutil.rmtree(folder)
            folder.mkdir(parents=True)
            setup(folder)
        # The same times in both, though the second folder may be made in the next second.
        for top, dirs, files in os.walk(self.xz_dir):
            for name in dirs + files:
                mine = Path(top) / name
                twin = self.our_dir / mine.relative_to(self.xz_dir)
                st = mine.lstat()
                if twin.exists() or twin.is_symlink():
                    os.utime(twin, ns=(st.st_atime_ns, st.st_mtime_ns), follow_symlinks=False)

    def run(self, xz, args, stdin=b""):
        """Both tools' (status, stdout, messages) and the folders they leave, with the names taken out."""
        theirs = run([xz, *args], self.xz_dir, stdin)
        ours = run([PYXZ, *args], self.our_dir, stdin)
        return ((theirs[0], theirs[1], plain(theirs[2], str(xz)), snapshot(self.xz_dir)),
                (ours[0], ours[1], plain(ours[2], "pyxz"), snapshot(self.our_dir)))


class Terminal:
    """A command on a pseudo-terminal of `columns` columns (its stdin, stdout and stderr), read as it runs."""

    def __init__(self, argv, cwd, columns=80, stdout=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:  # the child: the terminal is its controlling terminal
            try:
                os.chdir(cwd)
                if stdout is not None:
                    out = os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                    os.dup2(out, 1)
                os.execve(str(argv[0]), [str(a) for a in argv], tool_env())
            finally:
                os._exit(127)
        self.resize(columns)
        self.output = b""
        self.status = None

    def resize(self, columns):
        """Sets the terminal's width, as a user dragging the window does."""
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

    def read_until(self, predicate, timeout=TIMEOUT):
        """Reads the terminal until predicate(output so far) holds or the command ends; returns whether it held."""
        deadline = time.monotonic() + timeout
        while not predicate(self.output):
            if time.monotonic() > deadline:
                raise AssertionError("no such output within %ss: %r" % (timeout, self.output[-400:]))
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:  # the child closed the terminal
                    chunk = b""
                if not chunk:
                    return predicate(self.output)
                self.output += chunk
        return True

    def type(self, data):
        os.write(self.fd, data)

    def wait(self, timeout=TIMEOUT):
        """Reads everything up to the command's end; returns its wait status."""
        self.read_until(lambda _: False, timeout)
        deadline = time.monotonic() + timeout
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
            elif time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                raise AssertionError("the command did not end")
            else:
                time.sleep(0.05)
        os.close(self.fd)
        return self.status
