"""Input and output files as xz treats them: names and suffixes, what is skipped, the new file and its metadata."""
from __future__ import annotations

import errno
import fcntl
import os
import stat
from typing import Any, List, Optional, Tuple

from .options import COMPRESS, RAW_NEEDS_SUFFIX, Options
from .xztexts import current


class Skip(Exception):
    """A file that is left alone; `warning` tells whether xz counts it as a warning (exit 2) or an error (exit 1),
    `name` the file the message is about when it is not the input."""

    def __init__(self, message: str, warning: bool = False, name: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        self.warning = warning
        self.name = name


def describe(error: OSError) -> str:
    """The system's text for a failed file operation, as xz prints it."""
    if error.strerror:
        return error.strerror
    return os.strerror(error.errno) if error.errno else str(error)


# Suffixes a compressed file of each format may carry, with what the decompressed file's name gets instead.
_SUFFIXES = {"xz": [(".xz", ""), (".txz", ".tar")], "lzma": [(".lzma", ""), (".tlz", ".tar")], "raw": []}
_SUFFIXES["auto"] = _SUFFIXES["xz"] + _SUFFIXES["lzma"] + [(".lz", "")]  # lzip: decompression only


def _suffixes(opts: Options, format: str) -> List[Tuple[str, str]]:
    custom = [(opts.suffix, "")] if opts.suffix else []
    return custom + _SUFFIXES[format]


def compressed_name(name: str, opts: Options) -> str:
    """The name of the compressed file made from `name`; Skip when `name` already looks compressed."""
    for suffix, _ in _suffixes(opts, "xz" if opts.format == "auto" else opts.format):
        if name.endswith(suffix) and len(name) > len(suffix):
            raise Skip(current().has_suffix(suffix), warning=True)
    if opts.format == "raw" and not opts.suffix:
        raise Skip(RAW_NEEDS_SUFFIX)
    suffix = opts.suffix or (".lzma" if opts.format == "lzma" else ".xz")
    return name + suffix


def decompressed_name(name: str, opts: Options) -> str:
    """The name of the file decompressed from `name`; Skip when `name` carries no suffix of the format."""
    base = os.path.basename(name)
    if opts.format == "raw" and not opts.suffix:
        raise Skip(RAW_NEEDS_SUFFIX)
    for suffix, replacement in _suffixes(opts, opts.format):
        if base.endswith(suffix) and len(base) > len(suffix):
            return name[: len(name) - len(suffix)] + replacement
    raise Skip("Filename has an unknown suffix, skipping", warning=True)


def output_name(name: str, opts: Options) -> str:
    return compressed_name(name, opts) if opts.mode == COMPRESS else decompressed_name(name, opts)


class Source:
    """An input file opened for reading, with the checks xz makes before it codes one."""

    def __init__(self, name: str, opts: Options, writes_file: bool) -> None:
        self.name = name
        flags = os.O_RDONLY | os.O_NOCTTY | os.O_CLOEXEC | os.O_NONBLOCK  # a FIFO without a writer must not hang
        follow = opts.force or opts.keep or not writes_file
        # The input goes once its output is complete; from xz 5.8 on, only after the output is on the storage.
        self.sync_output = writes_file and not opts.keep and not opts.no_sync and current().sync_before_removing
        if not follow:
            flags |= os.O_NOFOLLOW
        try:
            self.fd = os.open(name, flags)
        except OSError as error:
            if error.errno == errno.ELOOP and not follow:
                raise Skip("Is a symbolic link, skipping", warning=True) from None
            raise Skip(describe(error)) from None
        try:
            self.stat = os.fstat(self.fd)
            self._check(opts, writes_file)
            fcntl.fcntl(self.fd, fcntl.F_SETFL, fcntl.fcntl(self.fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
        except OSError as error:
            os.close(self.fd)
            raise Skip(describe(error)) from None
        except Skip:
            os.close(self.fd)
            raise

    def _check(self, opts: Options, writes_file: bool) -> None:
        mode = self.stat.st_mode
        if stat.S_ISDIR(mode):
            raise Skip("Is a directory, skipping", warning=True)
        if not writes_file:
            return
        if not stat.S_ISREG(mode):
            raise Skip("Not a regular file, skipping", warning=True)
        if opts.force or opts.keep:  # the input stays: nothing is lost for its other names or its special bits
            return
        if mode & (stat.S_ISUID | stat.S_ISGID):
            raise Skip("File has setuid or setgid bit set, skipping", warning=True)
        if mode & stat.S_ISVTX:
            raise Skip("File has sticky bit set, skipping", warning=True)
        if self.stat.st_nlink > 1:
            raise Skip("Input file has more than one hard link, skipping", warning=True)

    @property
    def size(self) -> Optional[int]:
        """The input's size when it is a regular file."""
        return self.stat.st_size if stat.S_ISREG(self.stat.st_mode) else None


def _sync_folder(name: str) -> None:
    """Makes the new entry `name` in its folder durable."""
    folder = os.open(os.path.dirname(name) or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


class Destination:
    """A new output file: made only where no file is (or, with --force, after removing the one there), removed
    again unless finish() succeeds, and given the input's permissions and times when it is complete."""

    def __init__(self, name: str, force: bool) -> None:
        self.name = name
        shown = current().printable(name)
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOCTTY | os.O_CLOEXEC | os.O_NOFOLLOW
        try:
            self.fd: Optional[int] = os.open(name, flags, 0o600)
        except FileExistsError:
            if not force:
                raise Skip("File exists", name=shown) from None
            try:
                os.unlink(name)
            except OSError as error:
                raise Skip("Cannot remove: %s" % describe(error), name=shown) from None
            try:
                self.fd = os.open(name, flags, 0o600)
            except OSError as error:
                raise Skip(describe(error), name=shown) from None
        except OSError as error:
            raise Skip(describe(error), name=shown) from None

    def write(self, data: Any) -> None:
        """Writes all of `data` (the file is unbuffered: nothing is left to flush into a closed descriptor)."""
        assert self.fd is not None
        with memoryview(data) as view:
            done = 0
            while done < len(view):
                done += os.write(self.fd, view[done:])

    def finish(self, source: Source) -> None:
        """Copies the input's owner, permissions and times and closes the file; raises OSError when that fails."""
        fd, self.fd = self.fd, None
        assert fd is not None
        st = source.stat
        try:
            try:
                os.fchown(fd, -1, st.st_gid)  # the group if allowed; the owner stays whoever runs the command
            except OSError:
                pass
            os.fchmod(fd, stat.S_IMODE(st.st_mode) & 0o777)
            os.utime(fd, ns=(st.st_atime_ns, st.st_mtime_ns))
            if source.sync_output:
                os.fsync(fd)
                _sync_folder(self.name)
        finally:
            os.close(fd)

    def discard(self) -> None:
        """Closes and removes an incomplete output file."""
        fd, self.fd = self.fd, None
        if fd is not None:
            try:
                os.close(fd)
            finally:
                try:
                    os.unlink(self.name)
                except OSError:
                    pass
