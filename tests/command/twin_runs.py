"""Both tools run in twin folders with extra environment variables and standard input, compared as a user sees
them: status, standard output, messages (names taken out) and the files left."""
import subprocess

from support.command import PYXZ, TIMEOUT, plain, snapshot, tool_env


def _run(tool, prog, args, folder, stdin, env):
    proc = subprocess.run([str(tool), *args], cwd=folder, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env={**tool_env(), **env}, timeout=TIMEOUT, check=False)
    return (proc.returncode, proc.stdout, plain(proc.stderr.decode("utf-8", "replace").splitlines(), prog),
            snapshot(folder))


def assert_same(twins, xz_tool, args, stdin=b"", env=None):
    """The same status, output, messages and folders from xz and pyxz; returns xz's run."""
    theirs = _run(xz_tool, str(xz_tool), args, twins.xz_dir, stdin, env or {})
    ours = _run(PYXZ, "pyxz", args, twins.our_dir, stdin, env or {})
    assert (ours[0], ours[2]) == (theirs[0], theirs[2])
    assert len(ours[1]) == len(theirs[1]), (args, len(ours[1]), len(theirs[1]))
    assert ours[1] == theirs[1]
    assert ours[3] == theirs[3]
    return theirs
