"""korvel: the app SDK.

The package itself stays empty on purpose: importing ``korvel`` loads no extension module, so
any submodule can be imported on its own.
"""


def __getattr__(name):
    # Read from the installed package's metadata on first use, not at every import of korvel.
    if name == "__version__":
        from importlib.metadata import PackageNotFoundError, version

        try:
            value = version("korvel")
        except PackageNotFoundError:  # the source tree on sys.path, never installed
            value = "0+unknown"
        globals()["__version__"] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
