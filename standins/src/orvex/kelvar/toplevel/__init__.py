"""Top level of the legacy report library: ``kelvar_top.Kelvar``."""

__all__: list[str] = []
