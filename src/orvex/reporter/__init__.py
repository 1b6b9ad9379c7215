"""The result-reporting core of the orvex test-automation framework.

Three extension modules, each imported on its own:

- ``orvex.reporter.runfold`` -- the report tree of a job (``Runfold``, ``Task``,
  ``Plugin``, ``Section``): timing, log positions, result roll-up and tallies,
  the flat node map (``to_dict``) and the JSON and YAML report documents
  (``dump_json``, ``dump_yaml``).
- ``orvex.reporter.vestrel`` -- ``Vestrel``, the writer of the legacy XML
  result files "ResultsDetails.xml" and "ResultsSummary.xml".
- ``orvex.reporter.explorer`` -- ``Explorer``, a lazy walk of a report held by
  a report server, fetching each node when it is touched.

``runfold`` and ``vestrel`` bind the framework's results library
(``orvex.results``), its helpers (``orvex.framework``) and, for ``vestrel``,
its legacy report library (``orvex.kelvar``) when they load; the
``orvex-framework-standins`` distribution provides them where the framework
is absent.
"""

from __future__ import annotations

__all__ = ["__version__"]


def __getattr__(name: str) -> str:
    # The version is read from the installed metadata when first asked for,
    # so that importing a module of the package loads nothing else.
    if name != "__version__":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from importlib import metadata

    try:
        version = metadata.version("orvex-reporter")
    except metadata.PackageNotFoundError:  # a source tree that was never installed
        version = "0+unknown"
    globals()["__version__"] = version
    return version
