"""The wheels' figures as a Markdown table: size, the package's start-up from the installed wheel, and the pass
counts of the installed wheel's tests; from build/wheels/dist (stage 62) and build/wheels/results (63 and 64).
Usage: python tools/wheel_figures.py [BUILD_WHEELS_DIR]"""
import glob
import json
import os
import re
import sys

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "wheels")
results = os.path.join(folder, "results")
rows = []
for wheel in sorted(glob.glob(os.path.join(folder, "dist", "*.whl"))):
    name = os.path.basename(wheel)
    python, arch = re.search(r"-cp3(\d+)-cp3\d+-.*_(x86_64|aarch64)\.whl$", name).groups()
    found = glob.glob(os.path.join(results, "%s-3.%s*.startup.json" % (arch, python)))
    startup = json.load(open(found[0], encoding="utf-8")) if found else {}
    summary = glob.glob(os.path.join(results, "%s-3.%s*.summary" % (arch, python)))
    passed = open(summary[0], encoding="utf-8").read().strip() if summary else (
        "round trips (stage 64)" if arch == "aarch64" else "not run")
    rows.append((int(python), arch, name, os.path.getsize(wheel), startup, passed))
rows.sort(key=lambda row: (row[1] != "x86_64", row[0]))
print("| wheel | size | `python -c pass` | with `import pylzma_native` | the import alone "
      "| tests of the installed wheel |")
print("|---|---:|---:|---:|---:|---|")
for _, arch, name, size, startup, passed in rows:
    where = " (qemu)" if arch == "aarch64" else ""
    times = ["%s ms%s" % (startup[k], where) if k in startup else "-"
             for k in ("interpreter_ms", "with_package_ms", "import_ms")]
    print("| `%s` | %.1f KiB | %s | %s | %s | %s |" % (name, size / 1024, *times, passed))
