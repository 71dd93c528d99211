"""Input and output files as xz treats them: names and suffixes, what is skipped, the new file and its metadata."""
from __future__ import annotations

import errno
import fcntl
import os
import stat

from .formats import CHOICES
from .options import COMPRESS, Options
from .reporting import describe
from .xztexts import (CANNOT_REMOVE, FILE_EXISTS, HARD_LINKS, IS_DIRECTORY, IS_SYMLINK, NOT_REGULAR, RAW_NEEDS_SUFFIX,
                      SETUID, STICKY, UNKNOWN_SUFFIX, current)

TYPE_CHECKING = False  # not typing's, which costs the command's start-up (type checkers take it as true)
if TYPE_CHECKING:
    from typing import Any, List, Optional, Tuple


class Skip(Exception):
    """A file that is left alone; `warning` tells whether xz counts it as a warning (exit 2) or an error (exit 1),
    `name` the file the message is about when it is not the input."""

    def __init__(self, message: str, warning: bool = False, name: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        self.warning = warning
        self.name = name


def _suffixes(opts: Options, suffixes: Tuple[Tuple[str, str], ...]) -> List[Tuple[str, str]]:
    custom = [(opts.suffix, "")] if opts.suffix else []
    return custom + list(suffixes)


def compressed_name(name: str, opts: Options) -> str:
    """The name of the compressed file made from `name`; Skip when `name` already looks compressed."""
    written = CHOICES[opts.format].writes
    for suffix, _ in _suffixes(opts, written.suffixes):
        if name.endswith(suffix) and len(name) > len(suffix):
            raise Skip(current().has_suffix(suffix), warning=True)
    if not opts.suffix and not written.suffixes:
        raise Skip(RAW_NEEDS_SUFFIX)
    return name + (opts.suffix or written.suffixes[0][0])


def decompressed_name(name: str, opts: Options) -> str:
    """The name of the file decompressed from `name`; Skip when `name` carries no suffix of the format."""
    base = os.path.basename(name)
    suffixes = CHOICES[opts.format].read_suffixes()
    if not opts.suffix and not suffixes:
        raise Skip(RAW_NEEDS_SUFFIX)
    for suffix, replacement in _suffixes(opts, suffixes):
        if base.endswith(suffix) and len(base) > len(suffix):
            return name[: len(name) - len(suffix)] + replacement
    raise Skip(UNKNOWN_SUFFIX, warning=True)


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
                raise Skip(IS_SYMLINK, warning=True) from None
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
            raise Skip(IS_DIRECTORY, warning=True)
        if not writes_file:
            return
        if not stat.S_ISREG(mode):
            raise Skip(NOT_REGULAR, warning=True)
        if opts.force or opts.keep:  # the input stays: nothing is lost for its other names or its special bits
            return
        if mode & (stat.S_ISUID | stat.S_ISGID):
            raise Skip(SETUID, warning=True)
        if mode & stat.S_ISVTX:
            raise Skip(STICKY, warning=True)
        if self.stat.st_nlink > 1:
            raise Skip(HARD_LINKS, warning=True)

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
                raise Skip(FILE_EXISTS, name=shown) from None
            try:
                os.unlink(name)
            except OSError as error:
                raise Skip(CANNOT_REMOVE % describe(error), name=shown) from None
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
