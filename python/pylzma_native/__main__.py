"""python -m pylzma_native: the pyxz command."""
import sys

from ._cli import main

sys.exit(main())
