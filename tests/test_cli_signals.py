"""pyxz on SIGINT, SIGTERM and SIGHUP in the middle of compressing, against xz: both end by the signal, silently,
without first finishing the stream they were writing (what the encoder still held is dropped, with threads too)."""
import signal
import subprocess

import pytest

from support import command
from support.command import PYXZ
from support.samples import noise

DATA = noise(2 << 20, seed=21)


def _interrupted(tool, args, path, signum):
    """(wait status, stderr) of `tool ARGS` writing to the file `path`, sent `signum` while its input is still
    open: by then it has read all of DATA but what the pipe holds."""
    with open(path, "wb") as out:
        proc = subprocess.Popen([str(tool), *args], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.PIPE,
                                env=command.tool_env(), preexec_fn=lambda: signal.signal(signum, signal.SIG_DFL))
        try:
            proc.stdin.write(DATA)
            proc.stdin.flush()
            proc.send_signal(signum)
            status = proc.wait(command.TIMEOUT)
            return status, proc.stderr.read()
        finally:
            proc.kill()
            proc.stdin.close()
            proc.stderr.close()


@pytest.mark.parametrize("threads", [["-T1"], ["-T0"], ["-T2", "--block-size=64MiB"]], ids=" ".join)
@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_signal_drops_what_is_pending(xz, tmp_path, threads, signum):
    for tool in (xz.path, PYXZ):
        path = tmp_path / "out.xz"
        status, err = _interrupted(tool, [*threads, "-0", "-c"], path, signum)
        assert (status, err) == (-signum, b""), tool
        code, _, message = xz.run(["-t"], path.read_bytes())
        assert code == 1, (tool, message)  # what came out before the signal: never a whole stream
