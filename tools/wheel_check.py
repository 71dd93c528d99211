"""The wheels that tools/wheels.sh built, as a loader sees them: a manylinux_2_17 (manylinux2014) tag, extension
modules for the tag's machine and interpreter, no newer glibc symbol than 2.17, no library needed beyond glibc's,
and liblzma linked in with nothing of it visible: each module exports its PyInit_ entry and nothing else.
Usage: python tools/wheel_check.py WHEEL... (in build/wheels/tools, which has pyelftools through auditwheel)"""
import io
import re
import sys
import zipfile

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection

MACHINES = {"x86_64": "EM_X86_64", "aarch64": "EM_AARCH64"}
GLIBC_LIBRARIES = {"libc.so.6", "libpthread.so.0", "libm.so.6", "libdl.so.2", "librt.so.1"}
GLIBC_FLOOR = (2, 17)
MODULES = ("_lzma", "_lzma_wide", "_liblzma_version", "_block_decoder", "_filter_strings")
NAME = re.compile(r"pylzma_native-[^-]+-(cp3\d+)-(cp3\d+)-(manylinux\S+)\.whl$")


def _versioned_names(elf):
    """Names of the dynamic symbols that carry a version that glibc defines (GLIBC_2.x)."""
    versym = next((s for s in elf.iter_sections() if s["sh_type"] == "SHT_GNU_versym"), None)
    needs = next((s for s in elf.iter_sections() if isinstance(s, GNUVerNeedSection)), None)
    if versym is None or needs is None:
        return set()
    glibc = {aux["vna_other"] for _, auxiliaries in needs.iter_versions() for aux in auxiliaries
             if aux.name.startswith("GLIBC_")}
    dynsym = elf.get_section_by_name(".dynsym")
    return {dynsym.get_symbol(i).name for i in range(dynsym.num_symbols())
            if versym.get_symbol(i)["ndx"] in glibc}


def check_module(member, blob, arch, soabi):
    elf = ELFFile(io.BytesIO(blob))
    assert elf["e_machine"] == MACHINES[arch], (member, elf["e_machine"])
    module = member.rsplit("/", 1)[1].split(".", 1)[0]
    assert member == "pylzma_native/%s.%s.so" % (module, soabi), (member, soabi)
    dynamic = next(s for s in elf.iter_sections() if isinstance(s, DynamicSection))
    needed = {t.needed for t in dynamic.iter_tags() if t.entry.d_tag == "DT_NEEDED"}
    assert needed <= GLIBC_LIBRARIES, (member, needed)
    symbols = list(elf.get_section_by_name(".dynsym").iter_symbols())
    exported = {s.name for s in symbols if s["st_shndx"] != "SHN_UNDEF" and s["st_info"]["bind"] != "STB_LOCAL"}
    assert exported == {"PyInit_" + module}, (member, sorted(exported))
    assert not [s.name for s in symbols if s.name.startswith("lzma_")], (member, "liblzma symbols are visible")
    # Left for the loader: the interpreter's API, or glibc's (versioned) functions; nothing of a C++ runtime.
    versioned = _versioned_names(elf)
    foreign = [s.name for s in symbols if s["st_shndx"] == "SHN_UNDEF" and s.name
               and not s.name.startswith(("Py", "_Py")) and s.name not in versioned
               and s["st_info"]["bind"] != "STB_WEAK"]
    assert not foreign, (member, "undefined symbols that neither the interpreter nor glibc provides", foreign)
    versions = set()
    for section in elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for _, auxiliaries in section.iter_versions():
                versions |= {a.name for a in auxiliaries if a.name.startswith("GLIBC_2.")}
    newest = max(tuple(map(int, v[len("GLIBC_"):].split("."))) for v in versions)
    assert newest <= GLIBC_FLOOR, (member, newest)
    return module


def check_wheel(path):
    found = NAME.search(path)
    assert found, path
    python, abi, platforms = found.groups()
    arch = next(a for a in MACHINES if platforms.endswith(a))
    assert python == abi and set(platforms.split(".")) == {"manylinux2014_" + arch, "manylinux_2_17_" + arch}, path
    soabi = "cpython-%s-%s-linux-gnu" % (python[2:], arch)
    with zipfile.ZipFile(path) as wheel:
        names = wheel.namelist()
        assert not [n for n in names if ".libs/" in n], "the wheel bundles libraries: %s" % names
        shared = [n for n in names if n.endswith(".so")]
        modules = sorted(check_module(n, wheel.read(n), arch, soabi) for n in shared)
    assert modules == sorted(MODULES), (path, shared)
    print("%s: %s, modules for %s, glibc <= %d.%d, only PyInit_ exported" % (
        path.rsplit("/", 1)[-1], platforms, soabi, *GLIBC_FLOOR))


if len(sys.argv) < 2:
    sys.exit(__doc__)
for wheel_path in sys.argv[1:]:
    check_wheel(wheel_path)
