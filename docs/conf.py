"""Sphinx configuration: the guide pages (MyST Markdown) and the API reference, from the installed package."""
import os
import sys

import pylzma_native

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "_ext"))

project = "pylzma-native"
author = "The pylzma-native developers"
copyright = "the pylzma-native developers (MIT licence)"
release = version = pylzma_native.__version__

extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.doctest", "stub_signatures", "tested_examples"]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
exclude_patterns = ["_build"]
myst_heading_anchors = 3
default_role = "py:obj"  # `name` in docstrings links to the API entry of that name where there is one

html_theme = "alabaster"
html_static_path = []

autodoc_member_order = "bysource"
autodoc_typehints = "signature"
autodoc_preserve_defaults = True
# How the private type aliases of the Python layer's signatures read in the reference (stub_signatures).
pylzma_type_aliases = {"_FilterChain": "Sequence[Mapping[str, Any]] | None",
                       "_File": "str | bytes | os.PathLike | io.IOBase", "_BinaryMode": "str", "_TextMode": "str"}
autodoc_type_aliases = pylzma_type_aliases  # the same for open()'s overloads, which autodoc formats on its own

# Every page's examples run in a fresh folder (a hidden testsetup block says which sample files it holds);
# shell-example blocks run through tested_examples.shell.
doctest_global_setup = "from tested_examples import examples_folder, shell\nexamples_folder()"
doctest_global_cleanup = "from tested_examples import cleanup_examples\ncleanup_examples()"
