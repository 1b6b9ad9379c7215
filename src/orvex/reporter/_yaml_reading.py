"""The YAML loader behind ``runfold.load_yaml``: PyYAML's safe loader (on
libyaml when PyYAML has it), taught the two forms the report writer uses that
the safe loader alone cannot read back:

* a map key written as a sequence was a tuple, and comes back as one (the safe
  loader refuses it as an unhashable list);
* a timestamp whose zone offset has seconds is written with its tag in the
  writer's own text form, which the safe loader's pattern does not match.

libyaml refuses the escape of a lone surrogate (a file name decoded with
surrogateescape holds them), which PyYAML's own scanner reads: a document that
libyaml refuses for that alone is read again by the pure-Python loader.

The loader composes the document (on libyaml, resolving each scalar's tag);
``runfold``'s native ``_yaml_node_data`` then refuses a document that holds an
alias, makes the data of the tags a report holds and hands every other node to
the loader's own constructor, which is what most of a pure ``yaml.load`` spends
its time in.  ``runfold`` builds the loaders once, when it is loaded.

Every YAML reader of the package (``runfold.load_yaml``, and through it the
command line and the report server) reads through here, so this is where the
policy on aliases holds: none are read.  The writer never writes one, and a few
hundred bytes of nested aliases stand for a value of exponential size.
"""

from __future__ import annotations

import yaml
from yaml.constructor import ConstructorError

__all__ = ["make_load"]

TIMESTAMP_TAG = "tag:yaml.org,2002:timestamp"
SURROGATE_REFUSAL = "found invalid Unicode character escape code"


def make_load(parse_timestamp, node_data):
    """The function that parses a report document's YAML text, bytes or binary
    stream.  ``parse_timestamp(text)`` returns the timestamp the writer wrote as
    ``text``, or None; ``node_data(loader, node)`` the data of a composed node."""
    loader = make_loader(yaml.SafeLoader, parse_timestamp)

    def read(loader_class, stream):
        # yaml.load(), with the native maker of the data.
        reader = loader_class(stream)
        try:
            node = reader.get_single_node()
            return None if node is None else node_data(reader, node)
        finally:
            reader.dispose()

    if not hasattr(yaml, "CSafeLoader"):
        return lambda stream: read(loader, stream)
    fast_loader = make_loader(yaml.CSafeLoader, parse_timestamp)

    def load(stream):
        start = stream.tell() if hasattr(stream, "seek") and stream.seekable() else None
        try:
            return read(fast_loader, stream)
        except yaml.YAMLError as error:
            if SURROGATE_REFUSAL not in str(error) or (start is None and hasattr(stream, "read")):
                raise
        if start is not None:
            stream.seek(start)
        return read(loader, stream)

    return load


def make_loader(base, parse_timestamp):
    """A safe loader class for report documents on the safe loader `base`."""

    class ReportLoader(base):
        def construct_mapping(self, node, deep=False):
            # SafeConstructor.construct_mapping, with sequence keys as tuples.
            if not isinstance(node, yaml.MappingNode):
                raise ConstructorError(None, None, f"expected a mapping node, but found {node.id}",
                                       node.start_mark)
            self.flatten_mapping(node)
            mapping = {}
            for key_node, value_node in node.value:
                if isinstance(key_node, yaml.SequenceNode):
                    key = self.construct_tuple_key(key_node)
                else:
                    key = self.construct_object(key_node, deep=deep)
                try:
                    hash(key)
                except TypeError:
                    raise ConstructorError("while constructing a mapping", node.start_mark,
                                           "found a key that cannot be read back (a map)",
                                           key_node.start_mark) from None
                mapping[key] = self.construct_object(value_node, deep=deep)
            return mapping

        def construct_tuple_key(self, node):
            return tuple(self.construct_tuple_key(item) if isinstance(item, yaml.SequenceNode)
                         else self.construct_object(item, deep=True) for item in node.value)

        def construct_report_timestamp(self, node):
            text = self.construct_scalar(node)
            stamp = parse_timestamp(text) if isinstance(text, str) else None
            if stamp is not None:
                return stamp
            return self.construct_yaml_timestamp(node)

    ReportLoader.add_constructor(TIMESTAMP_TAG, ReportLoader.construct_report_timestamp)
    return ReportLoader
