"""The xz command-line tool (XZ Utils), fed through pipes, with a clean environment."""
import os
import subprocess
import tempfile

TIMEOUT = 300  # seconds; the largest samples take a few at most


class Xz:
    """The xz tool at `path`, with XZ_DEFAULTS and XZ_OPT removed from its environment."""

    def __init__(self, path):
        self.path = str(path)
        self.env = {k: v for k, v in os.environ.items() if k not in ("XZ_DEFAULTS", "XZ_OPT")}
        self.env["LC_ALL"] = "C"

    def run(self, args, data=b""):
        """(exit code, stdout, stderr) of `xz ARGS` with `data` on stdin."""
        proc = subprocess.run([self.path, *args], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.env, timeout=TIMEOUT, check=False)
        return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace").strip()

    def ok(self, args, data=b""):
        """stdout of `xz ARGS` fed `data`; fails on a non-zero exit."""
        code, out, err = self.run(args, data)
        if code != 0:
            raise AssertionError("xz %s exited with %d: %s" % (" ".join(args), code, err))
        return out

    def describe(self, blob):
        """What `xz --robot -lvv` reports of an .xz file: streams, blocks, check name(s), each block's chain and
        header flags, and the memory that decoding it needs."""
        with tempfile.NamedTemporaryFile(suffix=".xz") as handle:
            handle.write(blob)
            handle.flush()
            rows = [line.split("\t") for line in self.ok(["--robot", "-lvv", handle.name]).decode().splitlines()]
        info = next(row for row in rows if row[0] == "file")
        return {"streams": int(info[1]), "blocks": int(info[2]), "check": info[6],
                "stream_checks": [row[8] for row in rows if row[0] == "stream"],
                "memory": int(next(row for row in rows if row[0] == "summary")[1]),
                "chains": [row[15] for row in rows if row[0] == "block"],
                # "c" and "u": the block header holds the compressed and the uncompressed size
                "block_flags": [row[12] for row in rows if row[0] == "block"]}
