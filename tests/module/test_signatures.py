"""Introspection: text signatures, docstrings and help() of the module, and its type stub _lzma.pyi."""
import ast
import inspect
import os
import pydoc
import re
from importlib import metadata

import pytest

import buildpaths

STUB = buildpaths.REPO / "python" / "pylzma_native" / "_lzma.pyi"
# Where the module lives: its __name__, and the __module__ of its types and functions (pickle finds them there).
MODULE = "pylzma_native._lzma"

# The documentation texts the module shows, word for word.
COMPRESSOR_DOC = (
    "LZMACompressor(format=FORMAT_XZ, check=-1, preset=None, filters=None, *, threads=1, block_size=0, "
    "memlimit_threading=None)\n\n"
    "Create a compressor object for compressing data incrementally.\n\n"
    "format specifies the container format to use for the output. This can\n"
    "be FORMAT_XZ (default), FORMAT_ALONE, or FORMAT_RAW.\n\n"
    "check specifies the integrity check to use. For FORMAT_XZ, the default\n"
    "is CHECK_CRC64. FORMAT_ALONE and FORMAT_RAW do not support integrity\n"
    "checks; for these formats, check must be omitted, or be CHECK_NONE.\n\n"
    "The settings used by the compressor can be specified either as a\n"
    "preset compression level (with the 'preset' argument), or in detail\n"
    "as a custom filter chain (with the 'filters' argument). For FORMAT_XZ\n"
    "and FORMAT_ALONE, the default is to use the PRESET_DEFAULT preset\n"
    "level. For FORMAT_RAW, the caller must always specify a filter chain;\n"
    "the raw compressor does not support preset compression levels.\n\n"
    "preset (if provided) should be an integer in the range 0-9, optionally\n"
    "OR-ed with the constant PRESET_EXTREME.\n\n"
    "filters (if provided) should be a sequence of dicts. Each dict should\n"
    "have an entry for \"id\" indicating the ID of the filter, plus\n"
    "additional entries for options to the filter.\n\n"
    "threads (keyword-only) selects liblzma's multi-threaded .xz encoder: 0 uses\n"
    "one worker thread per processor, as many as fit in the threading memory\n"
    "budget, N > 1 uses N. The default, 1, is the single-threaded encoder.\n"
    "block_size (keyword-only), if nonzero, starts a new block every block_size\n"
    "bytes of input, each block with its sizes in its header so that decoders\n"
    "can work on blocks in parallel; it uses the multi-threaded encoder too.\n"
    "Both need FORMAT_XZ. memlimit_threading (keyword-only) is the threading\n"
    "memory budget in bytes: None (the default) is a quarter of physical\n"
    "memory, which bounds threads=0 only; a number bounds every count.\n\n"
    "For one-shot compression, use the compress() function instead.\n")

DECOMPRESSOR_DOC = (
    "Create a decompressor object for decompressing data incrementally.\n\n"
    "  format\n"
    "    Specifies the container format of the input stream.  If this is\n"
    "    FORMAT_AUTO (the default), the decompressor will automatically detect\n"
    "    whether the input is FORMAT_XZ or FORMAT_ALONE.  Streams created with\n"
    "    FORMAT_RAW cannot be autodetected.\n"
    "  memlimit\n"
    "    Limit the amount of memory used by the decompressor.  This will cause\n"
    "    decompression to fail if the input cannot be decompressed within the\n"
    "    given limit.\n"
    "  filters\n"
    "    A custom filter chain.  This argument is required for FORMAT_RAW, and\n"
    "    not accepted with any other format.  When provided, this should be a\n"
    "    sequence of dicts, each indicating the ID and options for a single\n"
    "    filter.\n"
    "  threads\n"
    "    Worker threads for .xz input (keyword-only): 0 uses one per processor,\n"
    "    N > 1 uses N, in liblzma's multi-threaded decoder, which decodes blocks\n"
    "    in parallel when their headers carry their sizes.  The default, 1,\n"
    "    decodes on one thread.  Not accepted with FORMAT_ALONE or FORMAT_RAW.\n"
    "  memlimit_threading\n"
    "    The memory the worker threads may use (keyword-only), in bytes: the\n"
    "    decoder runs fewer threads rather than exceed it, and one when even\n"
    "    that would.  None (the default) is a quarter of physical memory.\n\n"
    "For one-shot decompression, use the decompress() function instead.")

DOCS = {
    "is_check_supported": "Test whether the given integrity check is supported.\n\n"
                          "Always returns True for CHECK_NONE and CHECK_CRC32.",
    "_encode_filter_properties": "Return a bytes object encoding the options (properties) of the filter "
                                 "specified by *filter* (a dict).\n\n"
                                 "The result does not include the filter ID itself, only the options.",
    "LZMACompressor": COMPRESSOR_DOC,
    "LZMACompressor.compress": "Provide data to the compressor object.\n\n"
                               "Returns a chunk of compressed data if possible, or b'' otherwise.\n\n"
                               "When you have finished providing data to the compressor, call the\n"
                               "flush() method to finish the compression process.",
    "LZMACompressor.flush": "Finish the compression process.\n\n"
                            "Returns the compressed data left in internal buffers.\n\n"
                            "The compressor object may not be used after this method is called.",
    "LZMADecompressor": DECOMPRESSOR_DOC,
    "LZMADecompressor.decompress": (
        "Decompress *data*, returning uncompressed data as bytes.\n\n"
        "If *max_length* is nonnegative, returns at most *max_length* bytes of\n"
        "decompressed data. If this limit is reached and further output can be\n"
        "produced, *self.needs_input* will be set to ``False``. In this case, the next\n"
        "call to *decompress()* may provide *data* as b'' to obtain more of the output.\n\n"
        "If all of the input data was decompressed and returned (either because this\n"
        "was less than *max_length* bytes, or because *max_length* was negative),\n"
        "*self.needs_input* will be set to True.\n\n"
        "Attempting to decompress data after the end of stream is reached raises an\n"
        "EOFError.  Any data found after the end of the stream is ignored and saved in\n"
        "the unused_data attribute."),
    "LZMADecompressor.check": "ID of the integrity check used by the input stream.",
    "LZMADecompressor.eof": "True if the end-of-stream marker has been reached.",
    "LZMADecompressor.needs_input": "True if more input is needed before more decompressed data can be produced.",
    "LZMADecompressor.unused_data": "Data found after the end of the compressed stream.",
    "LZMADecompressor.progress": "(input, output): the compressed bytes the decoder's workers have taken in and the\n"
                                 "decompressed bytes they have made so far; on one thread, what decompress() has consumed\n"
                                 "and returned.",
    "LZMACompressor.progress": "(input, output): the uncompressed bytes the encoder's workers have taken in and the\n"
                               "compressed bytes they have made so far; on one thread, what compress() has consumed and\n"
                               "returned.",
    "LZMACompressor.threads": "The worker threads the encoder runs: the count asked for, or for threads=0 (or a given\n"
                              "memlimit_threading) as many as fit in the threading memory budget; 1 on one thread, 0\n"
                              "before a successful __init__().",
    "LZMAError": "Call to liblzma failed.",
}


# (dotted name, __text_signature__, str(inspect.signature(...)))
SIGNATURES = [
    ("is_check_supported", "($module, check_id, /)", "(check_id, /)"),
    ("_encode_filter_properties", "($module, filter, /)", "(filter, /)"),
    ("_decode_filter_properties", "($module, filter_id, encoded_props, /)", "(filter_id, encoded_props, /)"),
    ("LZMACompressor.compress", "($self, data, /)", "(self, data, /)"),
    ("LZMACompressor.flush", "($self, /)", "(self, /)"),
    ("LZMADecompressor.decompress", "($self, /, data, max_length=-1)", "(self, /, data, max_length=-1)"),
    ("LZMADecompressor", "(format=FORMAT_AUTO, memlimit=None, filters=None, *, threads=1, memlimit_threading=None)",
     "(format=0, memlimit=None, filters=None, *, threads=1, memlimit_threading=None)"),
]

def lookup(module, dotted):
    obj = module
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return obj


# -- what the running module shows ------------------------------------------------------------


@pytest.mark.parametrize("name,text_signature,shown", SIGNATURES, ids=[row[0] for row in SIGNATURES])
def test_text_signatures(lzma_mod, name, text_signature, shown):
    obj = lookup(lzma_mod, name)
    assert obj.__text_signature__ == text_signature
    assert str(inspect.signature(obj)) == shown


def test_bound_methods_drop_self(lzma_mod):
    assert str(inspect.signature(lzma_mod.LZMACompressor().compress)) == "(data, /)"
    assert str(inspect.signature(lzma_mod.LZMACompressor().flush)) == "()"
    assert str(inspect.signature(lzma_mod.LZMADecompressor().decompress)) == "(data, max_length=-1)"


def test_compressor_signature_lives_in_its_docstring_only(lzma_mod):
    assert lzma_mod.LZMACompressor.__text_signature__ is None
    with pytest.raises(ValueError):
        inspect.signature(lzma_mod.LZMACompressor)


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(lzma_mod, name):
    assert lookup(lzma_mod, name).__doc__ == DOCS[name]


def test_remaining_docstrings_and_names(lzma_mod):
    assert lzma_mod.__doc__ is None
    first, *rest = lzma_mod._decode_filter_properties.__doc__.split("\n")
    assert "dict" in first and first.startswith("Return")
    assert lzma_mod.LZMAError.__module__ == MODULE and lzma_mod.LZMAError.__qualname__ == "LZMAError"
    for cls in (lzma_mod.LZMACompressor, lzma_mod.LZMADecompressor):
        assert (cls.__module__, cls.__qualname__) == (MODULE, cls.__name__)


def test_module_has_no_docstring(lzma_mod):
    assert lzma_mod.__doc__ is None
    assert lzma_mod.__name__ == MODULE


def test_lzma_error_type(lzma_mod):
    err = lzma_mod.LZMAError
    assert (err.__module__, err.__name__, err.__qualname__) == (MODULE, "LZMAError", "LZMAError")
    assert err.__doc__ == "Call to liblzma failed."
    assert err.__bases__ == (Exception,)


@pytest.mark.parametrize("name, signature, doc", [
    ("is_check_supported", "($module, check_id, /)", DOCS["is_check_supported"]),
    ("_encode_filter_properties", "($module, filter, /)", DOCS["_encode_filter_properties"]),
    ("_decode_filter_properties", "($module, filter_id, encoded_props, /)", None),
])
def test_function_docstrings(lzma_mod, name, signature, doc):
    function = getattr(lzma_mod, name)
    assert function.__text_signature__ == signature
    assert function.__module__ == MODULE
    if doc is not None:
        assert function.__doc__ == doc
    else:
        # A description follows the signature block, which the host has split off.
        assert function.__doc__.strip() and "--" not in function.__doc__
        assert not function.__doc__.startswith(name)


def test_compressor_type_and_method_docstrings(lzma_mod):
    cls = lzma_mod.LZMACompressor
    assert cls.__module__ == MODULE and cls.__name__ == "LZMACompressor"
    assert cls.__doc__ == DOCS["LZMACompressor"]
    assert cls.__text_signature__ is None
    assert cls.compress.__doc__ == DOCS["LZMACompressor.compress"]
    assert cls.compress.__text_signature__ == "($self, data, /)"
    assert cls.flush.__doc__ == DOCS["LZMACompressor.flush"]
    assert cls.flush.__text_signature__ == "($self, /)"


def test_decompressor_type_method_and_member_docstrings(lzma_mod):
    cls = lzma_mod.LZMADecompressor
    member_docs = {name: DOCS["LZMADecompressor." + name]
                   for name in ("check", "eof", "needs_input", "unused_data", "progress")}
    assert cls.__module__ == MODULE and cls.__name__ == "LZMADecompressor"
    assert cls.__doc__ == DOCS["LZMADecompressor"]
    assert cls.__text_signature__ == "(format=FORMAT_AUTO, memlimit=None, filters=None, *, threads=1, memlimit_threading=None)"
    assert cls.decompress.__doc__ == DOCS["LZMADecompressor.decompress"]
    assert cls.decompress.__text_signature__ == "($self, /, data, max_length=-1)"
    assert {name: getattr(cls, name).__doc__ for name in member_docs} == member_docs


def _help_lines(obj):
    """help() text of obj, each line without pydoc's frame and indentation."""
    text = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    return [line.lstrip(" |").strip() for line in text.splitlines()]


def _shown_in_order(lines, doc):
    wanted = [line.strip() for line in doc.splitlines() if line.strip()]
    shown = [line for line in lines if line]
    return any(shown[i:i + len(wanted)] == wanted for i in range(len(shown)))


@pytest.mark.parametrize("cls,header,methods", [
    ("LZMACompressor", "class LZMACompressor(builtins.object)",
     ["compress(self, data, /)", "flush(self, /)", "progress", "threads"]),
    ("LZMADecompressor", "LZMADecompressor(format=0, memlimit=None, filters=None, *, threads=1, memlimit_threading=None)",
     ["decompress(self, /, data, max_length=-1)", "check", "eof", "needs_input", "progress", "unused_data"]),
])
def test_help_of_the_types(lzma_mod, cls, header, methods):
    lines = _help_lines(getattr(lzma_mod, cls))
    # pydoc 3.13 and later puts a long signature one parameter a line
    joined = " ".join(lines).replace("( ", "(").replace(" )", ")")
    assert header in lines or header in joined
    assert _shown_in_order(lines, DOCS[cls])
    for method in methods:
        assert method in lines
        assert _shown_in_order(lines[lines.index(method):], DOCS["%s.%s" % (cls, method.split("(")[0])])


def test_help_of_the_module(lzma_mod):
    lines = _help_lines(lzma_mod)
    assert "is_check_supported(check_id, /)" in lines  # pydoc lists no private functions
    assert "FORMAT_AUTO = 0" in lines and "PRESET_EXTREME = 2147483648" in lines


# -- the stub against the running module ------------------------------------------------------


def _stub():
    return ast.parse(STUB.read_text(encoding="utf-8"), filename=str(STUB))


def _public_stub_names(tree):
    names = {}
    for node in tree.body:
        if isinstance(node, ast.AnnAssign) and ast.unparse(node.annotation) != "TypeAlias":
            names[node.target.id] = node
        elif isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names[node.name] = node
    return names


def _parameters(func, skip_self=False):
    """(name, kind, default) of each parameter of an ast function; default is None or a Python value."""
    args = func.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + [ast.literal_eval(d) for d in args.defaults]
    kinds = ([inspect.Parameter.POSITIONAL_ONLY] * len(args.posonlyargs)
             + [inspect.Parameter.POSITIONAL_OR_KEYWORD] * len(args.args))
    params = [(a.arg, kind, default) for a, kind, default in zip(positional, kinds, defaults)]
    params += [(a.arg, inspect.Parameter.KEYWORD_ONLY, None if d is None else ast.literal_eval(d))
               for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    assert not (args.vararg or args.kwarg), func.name
    return params[1:] if skip_self else params


def _runtime_parameters(sig):
    empty = inspect.Parameter.empty
    return [(p.name, p.kind, None if p.default is empty else p.default) for p in sig.parameters.values()]


def _signature_from_doc(lzma_mod, cls):
    """The call signature that the first docstring line of cls states, names resolved in the module."""
    line = cls.__doc__.split("\n", 1)[0]
    assert line.startswith(cls.__name__ + "(")
    args = ast.parse("def f%s: pass" % line[len(cls.__name__):]).body[0].args
    assert not (args.posonlyargs or args.vararg or args.kwarg) and len(args.defaults) == len(args.args)
    resolve = (lambda v: getattr(lzma_mod, v.id) if isinstance(v, ast.Name) else ast.literal_eval(v))
    return ([(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, resolve(d)) for a, d in zip(args.args, args.defaults)]
            + [(a.arg, inspect.Parameter.KEYWORD_ONLY, resolve(d)) for a, d in zip(args.kwonlyargs, args.kw_defaults)])


def test_stub_names_every_attribute_of_the_module(lzma_mod):
    runtime = {name for name in vars(lzma_mod) if not name.startswith("__")}
    assert set(_public_stub_names(_stub())) == runtime


def test_stub_constants_hold_the_runtime_values(lzma_mod):
    constants = {name: node for name, node in _public_stub_names(_stub()).items() if isinstance(node, ast.AnnAssign)}
    assert len(constants) == 28
    for name, node in constants.items():
        assert ast.unparse(node.annotation) == "Final", name
        value = getattr(lzma_mod, name)
        assert type(value) is int and ast.literal_eval(node.value) == value, name


def test_stub_functions_match_the_runtime_parameters(lzma_mod):
    checked = 0
    for name, node in _public_stub_names(_stub()).items():
        if isinstance(node, ast.FunctionDef):
            assert _parameters(node) == _runtime_parameters(inspect.signature(getattr(lzma_mod, name))), name
            checked += 1
        elif isinstance(node, ast.ClassDef):
            cls = getattr(lzma_mod, name)
            for method in (m for m in node.body if isinstance(m, ast.FunctionDef)):
                if method.decorator_list:
                    continue  # properties, below
                if method.name == "__init__":
                    try:
                        runtime = _runtime_parameters(inspect.signature(cls))
                    except ValueError:
                        runtime = _signature_from_doc(lzma_mod, cls)
                    assert _parameters(method, skip_self=True) == runtime, name
                else:
                    runtime = _runtime_parameters(inspect.signature(getattr(cls, method.name)))
                    assert _parameters(method) == runtime, "%s.%s" % (name, method.name)
                checked += 1
    assert checked == 3 + 2 + 3  # module functions; __init__ of both types; their three methods


def test_stub_classes_match_the_runtime_types(lzma_mod):
    for name, node in _public_stub_names(_stub()).items():
        if not isinstance(node, ast.ClassDef):
            continue
        cls = getattr(lzma_mod, name)
        assert [ast.unparse(b) for b in node.bases] == [b.__name__ for b in cls.__bases__ if b is not object]
        final = [ast.unparse(d) for d in node.decorator_list] == ["final"]
        if final:
            with pytest.raises(TypeError):
                type("Derived", (cls,), {})
        else:
            type("Derived", (cls,), {})
        properties = {m.name for m in node.body
                      if isinstance(m, ast.FunctionDef) and [ast.unparse(d) for d in m.decorator_list] == ["property"]}
        members = {k for k, v in vars(cls).items()
                   if type(v).__name__ in ("member_descriptor", "getset_descriptor") and not k.startswith("__")}
        assert properties == members, name
        if properties:
            obj = cls()
            for attr in properties:
                with pytest.raises(AttributeError):
                    setattr(obj, attr, getattr(obj, attr))


def test_installed_next_to_the_module(lzma_mod):
    dist = metadata.distribution("pylzma-native")
    files = {str(f): f for f in dist.files or []}
    module = [f for f in files if re.fullmatch(r"pylzma_native/_lzma\.[^/]+\.so", f)]
    assert "pylzma_native/_lzma.pyi" in files and "pylzma_native/py.typed" in files and len(module) == 1
    assert os.path.realpath(files[module[0]].locate()) == os.path.realpath(lzma_mod.__file__)
    stub = files["pylzma_native/_lzma.pyi"].locate()
    assert open(stub, encoding="utf-8").read() == STUB.read_text(encoding="utf-8")

