"""Reads a valgrind memcheck log (tools/memcheck.sh): prints the definite leaks and memory errors that have our module
or liblzma on their stack, and a summary line; exits 1 when there are any. Usage: python tools/memcheck_report.py LOG"""
import re
import sys

ours = re.compile(r"(/_(lzma|block_decoder)[.][^ )]*[.]so|liblzma[.]so"
                  r"|/src/(module|filters|compressor|decompressor|block_decoder)/)")
records, current = [], None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    text = re.sub(r"^==\d+== ?", "", line.rstrip("\n"))
    if not text.strip():
        current = None
        continue
    if current is None and not text.startswith((" ", "\t")):
        current = [text]
        records.append(current)
    elif current is not None:
        current.append(text)
leaks = [r for r in records if "definitely lost in loss record" in r[0]]
errors = [r for r in records if re.match(r"(Invalid (read|write|free)|Conditional jump|Use of uninitialised|"
                                         r"Syscall param|Mismatched free|Source and destination overlap)", r[0])]
lost = sum(int(r[0].split()[0].replace(",", "")) for r in leaks)
our_leaks = [r for r in leaks if any(ours.search(f) for f in r[1:])]
our_errors = [r for r in errors if any(ours.search(f) for f in r[1:])]
for r in our_leaks + our_errors:
    print("\n".join(r) + "\n")
print("memcheck: definitely lost %d bytes in %d records, %d of them from our code; %d memory errors, "
      "%d in our code" % (lost, len(leaks), len(our_leaks), len(errors), len(our_errors)))
sys.exit(1 if our_leaks or our_errors else 0)
