"""pyxz on a real (pseudo-)terminal: refusals, the progress line, and Ctrl-C."""
import os
import re
import signal

import pytest

from support.command import PYXZ, Terminal, plain
from support.samples import noise

# Large enough that compressing it on one thread at preset 0 takes a few seconds.
BIG = 40 << 20


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big"
    with open(path, "wb") as f:
        for seed in range(BIG >> 20):
            f.write(noise(1 << 20, seed=seed))
    return path


def lines_drawn(output):
    """Each state of the terminal's line: the text between carriage returns and newlines."""
    return [part for part in re.split(rb"[\r\n]", output) if part]


@pytest.mark.parametrize("args, message", [
    ([], "Compressed data cannot be written to a terminal"),
    (["-c", "small"], "Compressed data cannot be written to a terminal"),
    (["-d"], "Compressed data cannot be read from a terminal"),
    (["-t", "-"], "Compressed data cannot be read from a terminal"),
])
def test_refuses_terminal(tmp_path, xz_tool, args, message):
    """Both tools refuse, with the same messages (the pointer to --help in the quotes of the xz followed)."""
    (tmp_path / "small").write_bytes(b"text\n")
    seen = []
    for tool, prog in ((PYXZ, "pyxz"), (xz_tool, str(xz_tool))):
        term = Terminal([tool, *args], tmp_path)
        status = term.wait(60)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1
        seen.append(plain(term.output.decode().splitlines(), prog))
    assert seen[0] == seen[1] and seen[0][0] == message
    assert len(seen[0]) == (1 if "read" in message else 2)


def test_decompressed_text_to_terminal(tmp_path, xz_tool):
    """Decompressed data may go to a terminal; --force lets compressed data go there too."""
    (tmp_path / "t").write_bytes(b"hello terminal\n")
    term = Terminal([PYXZ, "-k", "t"], tmp_path)
    assert os.WEXITSTATUS(term.wait(60)) == 0
    term = Terminal([PYXZ, "-dc", "t.xz"], tmp_path)
    assert os.WEXITSTATUS(term.wait(60)) == 0 and term.output == b"hello terminal\r\n"
    term = Terminal([PYXZ, "-cf", "t"], tmp_path)
    assert os.WEXITSTATUS(term.wait(60)) == 0 and term.output.startswith(b"\xfd7zXZ")


def test_progress_line_fits_the_terminal(big, tmp_path):
    """--verbose on a terminal: the file's name, then one line redrawn in place with the percentage, sizes,
    ratio, speed and time left, always narrower than the terminal, also after the terminal shrinks; the final
    figures stay."""
    term = Terminal([PYXZ, "-T1", "-0", "-kv", "-c", big], tmp_path, columns=120, stdout=tmp_path / "big.xz")
    assert term.read_until(lambda out: out.count(b"\r") >= 8)  # four redraws at full width
    wide = len(term.output)
    term.resize(30)
    status = term.wait()
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    drawn = lines_drawn(term.output)
    assert drawn[0].decode() == "%s (1/1)" % big
    assert term.output.count(b"\n") == 2  # the name's line and the final one: no piling up
    before = [line.rstrip(b" ").decode() for line in lines_drawn(term.output[:wide])[1:]]
    after = [line.decode() for line in lines_drawn(term.output[wide:])]
    assert all(len(line) < 120 for line in before) and all(len(line) < 30 for line in after[1:])
    assert len(after) >= 2  # redrawn after the resize too
    assert re.match(r" ?\d+\.\d %   \d+(\.\d)? \S+ / \d+(\.\d)? \S+ = \d\.\d{3}", before[0])
    assert any(re.search(r"\d:\d\d left", s) for s in before)
    if len(before) > 7:  # more than three seconds in: the speed is known
        assert any(re.search(r"\d+\.\d [KM]iB/s", s) for s in before)
    assert after[-1].startswith(" 100 %")


def test_progress_for_large_input_without_verbose(big, tmp_path):
    """A large input shows the line even without --verbose, and erases it at the end; -q keeps it off."""
    term = Terminal([PYXZ, "-T1", "-0", "-k", big], tmp_path)
    assert os.WEXITSTATUS(term.wait()) == 0
    assert b"%" in term.output and term.output.endswith(b"\r") and b"\n" not in term.output
    os.unlink(str(big) + ".xz")
    term = Terminal([PYXZ, "-q", "-T4", "--block-size=4MiB", "-0", "-k", big], tmp_path)
    assert os.WEXITSTATUS(term.wait()) == 0 and term.output == b""
    os.unlink(str(big) + ".xz")


@pytest.mark.parametrize("threads", [["-T1"], ["-T2", "--block-size=1MiB"]], ids=" ".join)
@pytest.mark.parametrize("how", ["ctrl-c", "sigterm", "sighup"])
def test_interrupt_removes_the_incomplete_output(big, tmp_path, how, threads):
    """Ctrl-C (or SIGTERM, SIGHUP) while compressing, on one thread or several: the partial .xz file is removed,
    the input stays, and the command ends by the same signal (the shell's 130 for Ctrl-C) with no traceback."""
    src = tmp_path / "data"
    os.link(big, src)
    term = Terminal([PYXZ, *threads, "-0", "-v", "-f", "data"], tmp_path)
    assert term.read_until(lambda out: b"%" in out, timeout=120)
    assert (tmp_path / "data.xz").exists()
    expected = {"ctrl-c": signal.SIGINT, "sigterm": signal.SIGTERM, "sighup": signal.SIGHUP}[how]
    if how == "ctrl-c":
        term.type(b"\x03")
    else:
        os.kill(term.pid, expected)
    status = term.wait(120)
    assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == expected
    assert b"Traceback" not in term.output
    assert not (tmp_path / "data.xz").exists() and src.stat().st_size == BIG


def test_threaded_progress_line_shows_the_coders_sizes(big, tmp_path):
    """With -T0 the line is drawn while the workers hold whole blocks, with the sizes they have got to: the ratio
    of the noise input (about 1) from the first MiB on, uncompressed sizes that only grow."""
    term = Terminal([PYXZ, "-T0", "-6", "-kv", "-c", big], tmp_path, columns=120, stdout=tmp_path / "big.xz")
    assert term.read_until(lambda out: out.count(b"\r") >= 6)  # the name's line and four redraws
    term.type(b"\x03")
    status = term.wait()
    assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT and b"Traceback" not in term.output
    units = {"B": 1, "KiB": 1 << 10, "MiB": 1 << 20}
    size = r"(\d+(?:\.\d)?) (B|KiB|MiB)"
    shown = [(float(m.group(1)) * units[m.group(2)], float(m.group(3)) * units[m.group(4)], m.group(5))
             for m in re.finditer(size + " / " + size + r" = (\d\.\d{3}|---)", term.output.decode())]
    assert len(shown) >= 3
    uncompressed = [u for _, u, _ in shown]
    assert uncompressed == sorted(uncompressed) and uncompressed[-1] >= 1 << 20
    assert all(0.9 <= float(ratio) <= 1.1 and 0.9 <= c / u <= 1.1 for c, u, ratio in shown if u >= 1 << 20)
