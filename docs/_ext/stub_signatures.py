"""API signatures from the installed package's stubs: the native module's functions, types and methods get the
stubs' annotated signatures, its read-only attributes their types, and the constants a table checked against the
stubs; the Python layer's private type aliases are written out."""
import ast
import importlib.util
import os
import re

from sphinx.util.docutils import SphinxDirective

_STUBS = ("_lzma.pyi", "_liblzma_version.pyi")


class _Aliases(ast.NodeTransformer):
    """Replaces the stubs' private type aliases (`_FilterChain`, ...) by what they stand for."""

    def __init__(self, aliases):
        self.aliases = aliases

    def visit_Name(self, node):
        return self.aliases.get(node.id, node)


def _stub_tree(stub):
    """The parsed stub file `stub` of the installed package."""
    folder = os.path.dirname(importlib.util.find_spec("pylzma_native").origin)
    with open(os.path.join(folder, stub), encoding="utf-8") as source:
        return ast.parse(source.read())


def _stub_signatures():
    """"Name" or "Class.method" of the native modules -> (parameters, return annotation), from the stubs that the
    installed package ships, the type aliases written out and `self` dropped."""
    found = {}
    for stub in _STUBS:
        tree = _stub_tree(stub)
        aliases = {node.target.id: node.value for node in tree.body
                   if isinstance(node, ast.AnnAssign) and ast.unparse(node.annotation) == "TypeAlias"}
        tree = _Aliases(aliases).visit(tree)
        for node in tree.body:
            if isinstance(node, ast.FunctionDef):
                found[node.name] = _parameters(node, method=False)
            elif isinstance(node, ast.ClassDef):
                for item in node.body:
                    if isinstance(item, ast.FunctionDef):
                        key = node.name if item.name == "__init__" else "%s.%s" % (node.name, item.name)
                        found[key] = _parameters(item, method=True)
    return found


def _parameters(node, method):
    args = node.args
    if method:
        (args.posonlyargs or args.args).pop(0)
    returns = ast.unparse(node.returns) if node.returns is not None else None
    return "(%s)" % ast.unparse(args), (None if node.name == "__init__" else returns)


def _is_native(obj):
    owner = getattr(obj, "__objclass__", obj)
    return getattr(owner, "__module__", None) in ("pylzma_native._lzma", "pylzma_native._liblzma_version") and not (
        callable(obj) and hasattr(obj, "__code__"))


def _signature(app, what, name, obj, options, signature, return_annotation):
    if what not in ("class", "exception", "function", "method"):
        return None
    if _is_native(obj):
        key = name.split(".", 1)[1].replace("_lzma.", "").replace("_liblzma_version.", "")
        return app.env.pylzma_stubs.get(key)
    # The Python layer's own annotations, with its private aliases written as the reader knows them.
    aliases = app.config.pylzma_type_aliases

    def spell(text):
        return text and re.sub(r"\b_[A-Za-z]+\b", lambda m: aliases.get(m.group(0), m.group(0)), text)
    return spell(signature), spell(return_annotation)


def _property_type(app, what, name, obj, options, lines):
    """Read-only attributes of the native types get their type from the stub's property."""
    if what != "attribute" or not _is_native(obj):
        return
    key = name.split(".", 1)[1].replace("_lzma.", "")
    found = app.env.pylzma_stubs.get(key)
    if found and found[1]:
        lines.extend(["", "Read-only, ``%s``." % found[1]])


def _load_stubs(app):
    app.env.pylzma_stubs = _stub_signatures()


_GROUPS = (("FORMAT_", "Container formats"), ("CHECK_", "Integrity checks"), ("FILTER_", "Filter IDs"),
           ("MF_", "Match finders"), ("MODE_", "Compression modes"), ("PRESET_", "Presets"))


def _stub_constants():
    """(name, value) of the stub's `NAME: Final = value` lines, in their order."""
    return [(node.target.id, ast.literal_eval(node.value)) for node in _stub_tree("_lzma.pyi").body
            if isinstance(node, ast.AnnAssign) and ast.unparse(node.annotation) == "Final"]


class Constants(SphinxDirective):
    """The module's integer constants, by group, with the values of the installed module; a value that differs
    from the stub's fails the build."""

    def run(self):
        import pylzma_native

        constants = _stub_constants()
        lines = []
        for prefix, title in _GROUPS:
            lines += [".. rubric:: %s" % title, ""]
            for name, value in constants:
                if not name.startswith(prefix):
                    continue
                actual = getattr(pylzma_native, name)
                if actual != value:
                    raise self.error("%s is %r in the module and %r in the stub" % (name, actual, value))
                lines += [".. py:data:: pylzma_native.%s" % name, "   :type: int", "   :value: %d" % actual, ""]
        if sum(1 for line in lines if line.startswith(".. py:data::")) != len(constants):
            raise self.error("constants outside the groups: %s" % [n for n, _ in constants])
        return self.parse_text_to_nodes("\n".join(lines))


def setup(app):
    app.add_config_value("pylzma_type_aliases", {}, "env")
    app.connect("builder-inited", _load_stubs)
    app.connect("autodoc-process-signature", _signature)
    app.connect("autodoc-process-docstring", _property_type)
    app.add_directive("pylzma-constants", Constants)
    return {"parallel_read_safe": True}
