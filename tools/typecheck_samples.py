"""The type check of .ci/extra/55-typecheck.sh: mypy and basedpyright, as a user runs them, on a correct program
and on one with typical misuses (tools/typecheck/), and in strict mode on the package's own sources.

Usage: VENV/bin/python tools/typecheck_samples.py WORKDIR, with mypy and basedpyright installed in VENV.
The correct program must be clean; in the other, exactly the lines marked "misuse" must be reported."""
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
BIN = os.path.dirname(sys.executable)


def run(args, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=900, check=False)


def mypy_lines(cwd, target, *options):
    done = run([sys.executable, "-m", "mypy", "--no-incremental", "--config-file", "mypy.ini", *options, target], cwd)
    lines = {int(m.group(1)) for m in re.finditer(r"^[^:\n]+:(\d+): error:", done.stdout, re.MULTILINE)}
    return lines, done.stdout + done.stderr


def pyright_lines(cwd, target):
    done = run([os.path.join(BIN, "basedpyright"), "--outputjson", "--pythonpath", sys.executable,
                "-p", "pyrightconfig.json", target], cwd)
    try:
        report = json.loads(done.stdout)
    except ValueError:
        return None, done.stdout + done.stderr
    lines = {d["range"]["start"]["line"] + 1 for d in report["generalDiagnostics"] if d["severity"] == "error"}
    return lines, "\n".join("%s:%d: %s" % (os.path.basename(d["file"]), d["range"]["start"]["line"] + 1, d["message"])
                            for d in report["generalDiagnostics"])


def main(work):
    for name in ("correct.py", "misuse.py", "pyrightconfig.json"):
        shutil.copy(os.path.join(HERE, "typecheck", name), work)
    with open(os.path.join(work, "mypy.ini"), "w") as ini:
        ini.write("[mypy]\n")
    with open(os.path.join(work, "misuse.py")) as source:
        marked = {n for n, line in enumerate(source, 1) if "# misuse" in line}
    failed = 0
    for tool, lines_of in (("mypy", mypy_lines), ("basedpyright", pyright_lines)):
        for target, want in (("correct.py", set()), ("misuse.py", marked)):
            got, output = lines_of(work, target)
            ok = got == want
            print("%s %s: %s" % (tool, target, "as expected (%d errors)" % len(want) if ok else "DIFFERS"))
            if not ok:
                failed = 1
                print("  reported lines %s, marked %s\n%s" % (sorted(got or ()), sorted(want), output))
    # The package's own sources, strictly: the stubs next to them stand for the extension modules.
    sources = os.path.join(REPO, "python")
    done = run([sys.executable, "-m", "mypy", "--no-incremental", "--config-file", os.path.join(work, "mypy.ini"),
                "--strict", "-p", "pylzma_native"], sources)
    print("mypy --strict -p pylzma_native: %s" % ("clean" if done.returncode == 0 else "DIFFERS"))
    if done.returncode != 0:
        failed = 1
        print(done.stdout + done.stderr)
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
