"""Helpers shared by the tests, tools/ and CI: sample data, coder set-ups, the xz tool, stream drivers, leak checks."""
