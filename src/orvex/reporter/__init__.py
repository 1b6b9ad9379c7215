"""Native report modules: ``runfold`` (report tree and documents), ``vestrel``
(legacy XML result files) and ``explorer`` (lazy walk of a server-held report)."""
