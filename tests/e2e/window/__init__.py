"""The window program's end-to-end suite (a package, so that its conftest
never stands in for the console suite's one above it)."""
