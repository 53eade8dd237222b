"""korvel: the app SDK.

The package itself stays empty on purpose: importing ``korvel`` loads no extension module, so
any submodule can be imported on its own.
"""
