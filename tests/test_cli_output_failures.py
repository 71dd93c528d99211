"""pyxz when writing its standard output or error fails, against xz: a full device or a descriptor closed before
the start gives xz's message and status, never a traceback; a reader that went away ends both tools by SIGPIPE."""
import os
import signal
import subprocess

import pytest

from support import command
from support.command import PYXZ, plain

FULL = "Writing to standard output failed: No space left on device"


@pytest.fixture(scope="module")
def folder(xz_tool, tmp_path_factory):
    """An .xz file made by xz, a plain file and a directory; the command lines below leave them as they are."""
    path = tmp_path_factory.mktemp("outputs")
    (path / "small").write_bytes(b"a short line of text\n" * 40)
    (path / "data.xz").write_bytes(command.run([xz_tool, "-c", "small"], path)[1])
    (path / "dir").mkdir()
    return path


def _run(tool, args, cwd, stdout, stderr):
    """(status, messages) of a command whose stdout and stderr are "full" (/dev/full), "closed" (no descriptor) or
    None: its messages are read from a pipe, its output goes to /dev/null."""
    closed = [fd for fd, how in ((1, stdout), (2, stderr)) if how == "closed"]
    with open(os.devnull, "wb") as null, open("/dev/full", "wb") as full:
        proc = subprocess.run([str(tool), *args], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=full if stdout == "full" else null,
                              stderr=full if stderr == "full" else subprocess.PIPE, env=command.tool_env(),
                              preexec_fn=lambda: [os.close(fd) for fd in closed], timeout=command.TIMEOUT)
    prog = "pyxz" if tool == PYXZ else str(tool)
    messages = [] if stderr else plain(proc.stderr.decode("utf-8", "replace").splitlines(), prog)
    return proc.returncode, messages


# Standard output full: xz's own text (help, version, listings) fails at its end, with one message unless an error
# was counted already; coded data fails per file as a write error.
STDOUT_FULL = [
    ["-V"], ["--help"], ["-H"], ["-q", "-V"], ["-qq", "-V"], ["-l", "data.xz"], ["-lvv", "data.xz"],
    ["--robot", "-l", "data.xz"], ["--robot", "-lvv", "data.xz"], ["-l", "data.xz", "dir"], ["-lQ", "data.xz", "dir"],
    ["-l", "data.xz", "missing"], ["-dc", "data.xz", "data.xz"], ["-c", "small"], ["-dcf", "small"],
]
# Standard error full: nothing can be said, and a failed message makes the status an error.
STDERR_FULL = [["-V"], ["-dc", "data.xz"], ["-dcv", "data.xz"], ["-tv", "data.xz"], ["-d", "missing.xz"], ["-y"],
               ["-l", "data.xz"], ["-lv", "missing"]]
BOTH_FULL = [["-V"], ["-dcv", "data.xz"]]
# Closed: every write fails (EBADF), and a stream that is never written to is no failure.
STDOUT_CLOSED = [["-V"], ["-l", "data.xz"], ["-l", "data.xz", "dir"], ["-dc", "data.xz"], ["-c", "small"]]
STDERR_CLOSED = [["-V"], ["-dc", "data.xz"], ["-dcv", "data.xz"], ["-d", "missing.xz"]]
CASES = ([("full", None, a) for a in STDOUT_FULL] + [(None, "full", a) for a in STDERR_FULL]
         + [("full", "full", a) for a in BOTH_FULL] + [("closed", None, a) for a in STDOUT_CLOSED]
         + [(None, "closed", a) for a in STDERR_CLOSED])


@pytest.mark.parametrize("stdout, stderr, args", CASES,
                         ids=lambda v: " ".join(v) if isinstance(v, list) else (v or "-"))
def test_failed_output_as_xz(xz_tool, folder, stdout, stderr, args):
    ours = _run(PYXZ, args, folder, stdout, stderr)
    assert ours == _run(xz_tool, args, folder, stdout, stderr)
    assert not any("Traceback" in line for line in ours[1])


@pytest.mark.parametrize("args", [["-V"], ["--help"], ["-l", "data.xz"]], ids=" ".join)
def test_full_device_message(folder, args):
    assert _run(PYXZ, args, folder, "full", None) == (1, [FULL])


@pytest.mark.parametrize("args, closed", [
    (["-V"], "stdout"), (["--help"], "stdout"), (["-l", "data.xz"], "stdout"),
    (["--robot", "-lvv", "data.xz"], "stdout"), (["-d", "missing.xz"], "stderr"), (["-dcv", "data.xz"], "stderr"),
], ids=lambda v: " ".join(v) if isinstance(v, list) else v)
def test_closed_pipe_as_xz(xz_tool, folder, args, closed):
    """The reader of stdout or stderr went away before the command wrote: both tools end by SIGPIPE, silently."""
    for tool in (xz_tool, PYXZ):
        read, write = os.pipe()
        os.close(read)
        streams = {"stdout": write, "stderr": subprocess.PIPE} if closed == "stdout" else \
            {"stdout": subprocess.DEVNULL, "stderr": write}
        try:
            proc = subprocess.run([str(tool), *args], cwd=folder, stdin=subprocess.DEVNULL, env=command.tool_env(),
                                  timeout=command.TIMEOUT, **streams)
        finally:
            os.close(write)
        assert proc.returncode == -signal.SIGPIPE, tool
        assert not proc.stderr
