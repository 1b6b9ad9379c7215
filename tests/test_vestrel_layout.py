"""Native compact serialisation and pretty layout of the XML export, checked
against the host's element-tree serialiser and document-object-model
pretty-printer: same bytes, same text, same exception.

The pretty-printer's escaping changed in Python 3.13; the result files keep one
escaping on every interpreter (see xml_escape.h and the README), so the text
they are checked against is the host's pretty-printer with that escaping
pinned (`host_layout`)."""

import gc
import sys
import textwrap
import xml.etree.ElementTree as ET
from xml.dom import minidom

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from orvex.reporter import vestrel
from orvex.reporter.runfold import Runfold
from orvex.reporter.vestrel import Vestrel
from orvex.results import Failed, Passed
from properties import examples


def outcome(action, *args):
    """The result of a call, or the type and message of what it raised."""
    try:
        return "ok", action(*args)
    except Exception as e:  # noqa: BLE001 - compared, not hidden
        return "raised", (type(e), str(e))


def host_compact(element):
    return ET.tostring(element, encoding="utf-8", xml_declaration=False)


# Stand-ins for the characters whose escaping differs between interpreters,
# put in before the host's pretty-printer runs and written out as the files
# hold them afterwards. No test document uses these private-use characters.
ATTRIBUTE_PINNED = {"\t": ("\ue000", "&#9;"), "\n": ("\ue001", "&#10;"), "\r": ("\ue002", "&#13;")}
TEXT_PINNED = {'"': ("\ue003", "&quot;")}


def host_layout(rough):
    """The host's pretty-printer (indent "  "), escaping as the result files do
    on every interpreter: attribute values with tab, line feed and carriage
    return as references (as from 3.13 on), texts with &quot; (as up to 3.12)."""
    document = minidom.parseString(rough)
    pending = [document]
    while pending:
        node = pending.pop()
        if node.nodeType == node.ELEMENT_NODE:
            # (An empty default namespace declaration has the value None.)
            for attribute in node.attributes.values():
                for character, (stand_in, _) in ATTRIBUTE_PINNED.items():
                    if attribute.value:
                        attribute.value = attribute.value.replace(character, stand_in)
        elif node.nodeType == node.TEXT_NODE:
            for character, (stand_in, _) in TEXT_PINNED.items():
                node.data = node.data.replace(character, stand_in)
        pending.extend(node.childNodes)
    text = document.toprettyxml(indent="  ")
    for stand_in, written in [*ATTRIBUTE_PINNED.values(), *TEXT_PINNED.values()]:
        text = text.replace(stand_in, written)
    return text


# --- random element trees ----------------------------------------------------------------

PLAIN_NAMES = ["a", "item", "x-y", "_z", "n.1", "\u00e9t\u00e9", "\u4e2d"]
# Names the host writes as they stand but a strict parser rejects or reads
# as namespaced; and one the host serialises with a namespace declaration.
ODD_NAMES = ["1a", "a b", "", "p:q", "xml:lang", "xmlns", "<", "\u00e9&<>\"", "\ud800",
             "{urn:x}t"]
SAFE_CHARACTERS = list("ab &<>\"'\n\r\t]-") + ["\U0001f600", "\u00e9", "\x85", "\u2028"]
# Characters XML forbids, raw or as a reference, and lone surrogates.
FORBIDDEN_CHARACTERS = ["\x0b", "\x00", "\x1b", "\ud800", "\udfff", "\ufffe"]


def texts(alphabet):
    return st.one_of(st.none(), st.just(""), st.text(" \t\n\r", max_size=4),
                     st.text(st.sampled_from(alphabet), max_size=12))


# Values of other types; the host skips the falsy ones and refuses the rest.
ODD_VALUES = st.sampled_from([0, 7, b"x", ["s"], 1.5])
MARKUP = st.sampled_from([lambda: ET.Comment("c -- c"), lambda: ET.Comment("note"),
                          lambda: ET.PI("go", "now")])
# Most trees are plain; the others each bring one kind of oddity.
ODDITIES = ["none"] * 5 + ["forbidden characters", "names", "values", "markup"]


@st.composite
def trees(draw):
    """An Element tree, and whether it holds only plain names and str/None values."""
    oddity = draw(st.sampled_from(ODDITIES))
    names = st.sampled_from(PLAIN_NAMES + (ODD_NAMES if oddity == "names" else []))
    values = texts(SAFE_CHARACTERS + (FORBIDDEN_CHARACTERS if oddity == "forbidden characters"
                                      else []))
    if oddity == "values":
        values = st.one_of(values, ODD_VALUES)
    plain = True

    def name():
        nonlocal plain
        drawn = draw(names)
        plain = plain and drawn in PLAIN_NAMES
        return drawn

    def value(none_allowed=True):
        nonlocal plain
        drawn = draw(values)
        if drawn is None and not none_allowed:
            drawn = ""
        plain = plain and (drawn is None or isinstance(drawn, str))
        return drawn

    def element(depth):
        nonlocal plain
        made = ET.Element(name())
        for _ in range(draw(st.integers(0, 3))):
            made.set(name(), value(none_allowed=False))
        made.text = value()
        # A root's tail other than white space is junk after the document:
        # given now and then.
        made.tail = value() if depth or draw(st.integers(0, 4)) == 4 else None
        if depth < 4:
            for _ in range(draw(st.integers(0, 3))):
                if oddity == "markup" and draw(st.booleans()):
                    plain = False
                    made.append(draw(MARKUP)())
                else:
                    made.append(element(depth + 1))
        return made

    root = element(0)
    return root, plain


def all_names(element):
    for e in element.iter():
        if isinstance(e.tag, str):
            yield e.tag
        yield from (k for k in e.keys() if isinstance(k, str))


def reads_back_from_tree(element):
    """Whether the layout is made from the tree itself, not its compact bytes:
    ASCII names other than "xmlns", no carriage return in character data,
    nothing after the root."""
    texts = [t for e in element.iter() for t in (e.text, e.tail) if t] if not element.tail else None
    return texts is not None and all(n.isascii() and n != "xmlns" for n in all_names(element)) and \
        not any("\r" in t for t in texts)


@settings(max_examples=examples(400), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(trees())
def test_compact_and_pretty_match_the_host(tree):
    element, plain = tree
    native = vestrel._native_compact_bytes(element)
    host = outcome(host_compact, element)
    if plain:
        assert native is not None
    if native is not None:
        assert host == ("ok", native)
    assert outcome(vestrel._compact_bytes, element) == host
    from_tree = vestrel._pretty_text_of_tree(element)
    if from_tree is not None:
        assert host[0] == "ok" and outcome(vestrel._pretty_text, host[1]) == ("ok", from_tree)
    if host[0] != "ok":
        return

    rough = host[1]
    native_text = vestrel._native_pretty_text(rough)
    if native is not None and native_text is not None and reads_back_from_tree(element):
        assert from_tree is not None
    host_text = outcome(host_layout, rough)
    namespaced = any(":" in n or n.startswith("xmlns") for n in all_names(element))
    if plain and not namespaced and host_text[0] == "ok":
        assert native_text is not None
    if native_text is not None:
        assert host_text == ("ok", native_text)
    assert outcome(vestrel._pretty_text, rough) == host_text


# --- hand-picked documents for the re-parse and layout ----------------------------------

ROUGH_DOCUMENTS = [
    # (document, the native writer lays it out itself)
    (b"<a />", True),
    (b"<a>only text</a>", True),
    (b"<a>   </a>", True),
    (b"<a><b /></a>", True),
    (b"<a>x<b />y<c>z</c>\n  </a>", True),
    (b"<a k=\"1\" j=\"&quot;&amp;&lt;&gt;'\" i=\"&#13;&#10;&#09;\" h=\"a\nb\tc\rd\" />", True),
    (b"<a>&amp;&lt;&gt;&quot;&apos;&#10;&#x1F600;&#xE9;</a>", True),
    (b"<a>line\r\nnext\rlast</a>", True),
    ("<\u00e9 \u4e2d=\"\u00e9\">\U0001f600</\u00e9>".encode("utf-8"), True),
    (b"\n <a/> \n", True),
    (b"<a>" * 40 + b"deep" + b"</a>" * 40, True),
    (b"<a>x]]>y</a>", False),
    ("<a>\ufeffx</a>".encode("utf-8"), True),
    (b"\xef\xbb\xbf<a/>", True),
    ("<a>utf-16</a>".encode("utf-16"), True),
    # left to the host: markup the layout does not handle itself
    (b"<a><![CDATA[x < y]]></a>", False),
    (b"<a><!-- note --></a>", False),
    (b"<a><!-- a -- b --></a>", False),
    (b"<a><?go now?></a>", False),
    (b"<?xml version=\"1.0\"?><a/>", False),
    (b"<?xml version=\"1.0\" encoding=\"latin-1\"?><a>\xe9</a>", False),
    (b"<!DOCTYPE a><a/>", False),
    (b"<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>", False),
    (b"<a xmlns=\"urn:x\"><b/></a>", False),
    (b"<p:a xmlns:p=\"urn:x\" p:k=\"v\"/>", False),
    (b"<a xml:lang=\"en\"/>", False),
    # rejected by the strict parse
    (b"<p:a/>", False),
    (b"<a p:k=\"v\"/>", False),
    (b"<a>\x0b</a>", False),
    (b"<a>&#11;</a>", False),
    (b"<a>&#55296;</a>", False),
    (b"<a>&e;</a>", False),
    (b"<a k=\"1\" k=\"2\"/>", False),
    (b"<a><b></a>", False),
    (b"<a/><b/>", False),
    (b"<a/>junk", False),
    (b"", False),
    (b"   ", False),
    (b"<a>\x00</a>", False),
    (b"<a>\xff</a>", False),
    (b"<1a/>", False),
    (b"<a b />", False),
    (b"<a xmlns:p=\"urn:a b\"/>", False),
    # not bytes: the host reads a str itself
    ("<a>text</a>", False),
]


# Documents written as text, with what the element-tree serialiser never
# writes: raw white space in attribute values, single quotes, character and
# entity references, markup of every kind, and now and then a broken piece.
LEAVES = st.sampled_from([
    "text", " ", "\n", "\r\n", "\t", "&amp;", "&lt;&gt;", "&#65;", "&#x1F600;", "&quot;",
    "\u00e9", "]]", ">", "'", "\"", "<b/>", "<b k='1'\tj=\"a\nb &amp; c\"/>",
    "<![CDATA[c <x>]]>", "<!--c-->", "<?pi x?>", "<p:c xmlns:p='urn:p'/>", "<c xmlns='urn:d'/>",
    "&bogus;", "\x0b", "&#0;", "]]>", "<", "&", "<p:c/>", "<?xml version='1.0'?>", "<!DOCTYPE a>"])
ELEMENT_NAMES = st.sampled_from(["a", "b", "\u00e9", "x.y", "n-1"])
ATTRIBUTES = st.sampled_from(["", " k='v'", ' k="v" j="w"', ' k="&#10;&#13;&#9;"', " k='a\tb\nc'",
                              ' k="&lt;&quot;"', ' k="1" k="2"', " xml:lang='en'"])


def render(element):
    name, attributes, children = element
    if not children:
        return f"<{name}{attributes}/>"
    return f"<{name}{attributes}>{''.join(children)}</{name}>"


DOCUMENTS = st.recursive(
    LEAVES, lambda children: st.tuples(ELEMENT_NAMES, ATTRIBUTES, st.lists(children, max_size=4))
    .map(render), max_leaves=12)


@settings(max_examples=examples(300), deadline=None)
@given(st.tuples(ELEMENT_NAMES, ATTRIBUTES, st.lists(DOCUMENTS, max_size=4)).map(render),
       st.sampled_from(["", "\n", " \n "]))
def test_pretty_layout_of_random_documents(document, around):
    rough = (around + document + around).encode("utf-8")
    native = vestrel._native_pretty_text(rough)
    host = outcome(host_layout, rough)
    if native is not None:
        assert host == ("ok", native)
    assert outcome(vestrel._pretty_text, rough) == host


def test_layout_shape():
    rough = b'<r a="2" b="1"><e /><t>x</t>mixed<n><m /></n>tail</r>'
    assert vestrel._pretty_text(rough) == (
        '<?xml version="1.0" ?>\n'
        '<r a="2" b="1">\n'
        '  <e/>\n'
        '  <t>x</t>\n'
        '  mixed\n'
        '  <n>\n'
        '    <m/>\n'
        '  </n>\n'
        '  tail\n'
        '</r>\n')


# The escaping the result files keep on every interpreter, laid out by the
# native writer and, for a document holding markup it leaves to the host, by
# the host's parser with the files' own writer.
PINNED_ESCAPING = [
    (b'<a k="x&#10;y&#13;z&#9;w &quot;q&quot; &amp;&lt;&gt;">say "hi"\t&amp; &lt;go&gt;</a>',
     '<a k="x&#10;y&#13;z&#9;w &quot;q&quot; &amp;&lt;&gt;">say &quot;hi&quot;\t&amp; &lt;go&gt;</a>\n'),
    (b'<a k="x&#10;y"><!--c--><b j="&#9;">"q"</b>"r"</a>',
     '<a k="x&#10;y">\n  <!--c-->\n  <b j="&#9;">&quot;q&quot;</b>\n  &quot;r&quot;\n</a>\n'),
    (b'<a xmlns="" k="&#10;"/>', '<a xmlns="" k="&#10;"/>\n'),
]


@pytest.mark.parametrize("rough, layout", PINNED_ESCAPING)
def test_files_escape_alike_on_every_interpreter(rough, layout):
    expected = '<?xml version="1.0" ?>\n' + layout
    assert vestrel._pretty_text(rough) == vestrel._reference_pretty_text(rough) == expected
    # The first is laid out natively, the others (a comment, a namespace
    # declaration) by the host's parser.
    assert (vestrel._native_pretty_text(rough) is None) == (rough is not PINNED_ESCAPING[0][0])
    # Nothing is lost reading the layout back: white space in attribute
    # values stays what it was.
    assert ET.fromstring(expected.split("\n", 1)[1]).get("k") == ET.fromstring(rough).get("k")


def test_host_pretty_printer_differs_only_where_the_files_pin_the_escaping():
    # The two characters whose escaping changed: on this interpreter the
    # host's own printer agrees with the files on one of them and not the other.
    rough = b'<a k="x&#10;y">"q"</a>'
    host = minidom.parseString(rough).toprettyxml(indent="  ")
    files = vestrel._pretty_text(rough)
    if sys.version_info >= (3, 13):
        assert host == files.replace("&quot;q&quot;", '"q"')
    else:
        assert host == files.replace("&#10;", "\n")


def compact_case(build):
    root = ET.Element("r")
    build(root)
    return root


COMPACT_CASES = [
    # (tree, the native writer serialises it itself)
    (compact_case(lambda r: None), True),
    (compact_case(lambda r: ET.SubElement(r, "c", {"b": "2", "a": "1"})), True),
    (compact_case(lambda r: setattr(r, "text", "")), True),
    (compact_case(lambda r: setattr(r, "tail", "after the root & <more>")), True),
    (compact_case(lambda r: r.set("k", "\ud83d\ude00 lone \udc00")), True),
    (compact_case(lambda r: setattr(r, "text", "\x0b\x00\x1b")), True),
    (compact_case(lambda r: setattr(r, "text", 0)), False),
    (compact_case(lambda r: setattr(r, "text", 5)), False),
    (compact_case(lambda r: r.set("k", 5)), False),
    (compact_case(lambda r: r.set(5, "v")), False),
    (compact_case(lambda r: r.set(ET.QName("k"), "v")), False),
    (compact_case(lambda r: ET.SubElement(r, "{urn:x}c")), False),
    (compact_case(lambda r: r.append(ET.Comment("c"))), False),
    (compact_case(lambda r: r.append(ET.PI("p", "d"))), False),
    (ET.Element(None), False),
    (ET.Element(5), False),
    (ET.Element(ET.QName("q")), False),
    (None, False),
    ("<a/>", False),
]


# Each layout: its native writer (None where it leaves the input to the host),
# the host's writer, and the layout the export uses.
LAYOUTS = {
    "pretty": (vestrel._native_pretty_text, host_layout, vestrel._pretty_text),
    "compact": (vestrel._native_compact_bytes, host_compact, vestrel._compact_bytes),
}
HAND_PICKED = ([("pretty", rough, native) for rough, native in ROUGH_DOCUMENTS]
               + [("compact", tree, native) for tree, native in COMPACT_CASES])


@pytest.mark.parametrize("layout, given, native_handles", HAND_PICKED)
def test_layouts_of_hand_picked_cases(layout, given, native_handles):
    native_of, host_of, layout_of = LAYOUTS[layout]
    native = native_of(given)
    host = outcome(host_of, given)
    assert (native is not None) == native_handles
    if native is not None:
        assert host == ("ok", native)
    assert outcome(layout_of, given) == host


def test_subclassed_elements_are_left_to_the_host():
    class Renamed(ET.Element):
        @property
        def tag(self):
            return "renamed"

        @tag.setter
        def tag(self, value):
            pass

    root = ET.Element("r")
    root.append(Renamed("c"))
    assert vestrel._native_compact_bytes(root) is None
    assert vestrel._compact_bytes(root) == host_compact(root) == b"<r><renamed /></r>"


def nested(depth):
    root = element = ET.Element("e")
    for _ in range(depth - 1):
        element = ET.SubElement(element, "e")
    element.text = "bottom"
    return root


def test_documents_too_deep_for_the_host_fail_as_the_host_fails():
    deep = nested(3000)
    too_deep = outcome(host_compact, deep)
    assert too_deep[1][0] is RecursionError
    assert outcome(vestrel._compact_bytes, deep) == too_deep
    # An element holding itself, which the host's serialiser would walk
    # without end, fails the same way.
    looped = ET.Element("loop")
    looped.append(looped)
    assert outcome(vestrel._compact_bytes, looped) == too_deep
    rough = b"<e>" * 3000 + b"</e>" * 3000
    assert outcome(vestrel._pretty_text, rough)[1][0] is RecursionError

    # Under a lowered recursion limit the native writers never succeed where
    # the host runs out of room: scan limits across the boundary.
    element = nested(60)
    rough = host_compact(element)
    native_used = host_failed = False
    base = len(__import__("inspect").stack(0))
    old_limit = sys.getrecursionlimit()
    try:
        for limit in range(base + 20, base + 160, 3):
            sys.setrecursionlimit(limit)
            # The host's writers called the way the export calls them.
            compact = (outcome(vestrel._reference_compact_bytes, element),
                       outcome(vestrel._compact_bytes, element))
            native_compact = outcome(vestrel._native_compact_bytes, element)
            pretty = (outcome(vestrel._reference_pretty_text, rough),
                      outcome(vestrel._pretty_text, rough))
            native_pretty = outcome(vestrel._native_pretty_text, rough)
            sys.setrecursionlimit(old_limit)
            assert compact[0] == compact[1] and pretty[0] == pretty[1], limit
            native_used |= native_compact[1] is not None and native_pretty[1] is not None
            host_failed |= compact[0][0] == "raised" and pretty[0][0] == "raised"
    finally:
        sys.setrecursionlimit(old_limit)
    assert native_used and host_failed


# --- the export end to end, native against host writers ---------------------------------

def realistic_report(detail):
    run = Runfold(id="job-7", seq_num=0)
    run.start(name="n\u00e9ightly & <co>", host="lab", submitter="ci", user="t\u00e9ster",
              archivefile="a.tgz", testbed="tb", release="r1", image="img",
              orvexpath="/opt/orvex")
    for t in range(3):
        task = run.add_task(id=f"t{t}", seq_num=t)
        task.start(testscript=f"/s/script_{t}.py", parameters={"n": t, "s": "a\"b"},
                   description="multi\nline \"quoted\" \U0001f600")
        setup = task.add_section(id="common_setup", seq_num=1, type="CommonSetup")
        setup.start(description="  padded  ")
        setup.stop(result=Passed)
        for c in range(4):
            tc = task.add_section(id=f"tc{c}", seq_num=2 + c, type="Testcase")
            tc.start(xref={"file": "x.py", "line": c})
            test = tc.add_section(id="test", seq_num=1, type="TestSection")
            test.start(description="\t<tab> & \r\n")
            test.add_detail(detail)
            step = test.add_section(id=1, seq_num=1, type="Step")
            step.start(description="step \x1b[1m", index=c)
            sub = step.add_section(id="sub", seq_num=1, type="Step")
            sub.start()
            sub.stop(result=Passed)
            step.stop(result=Failed if c == 2 else Passed)
            test.stop(result=Passed)
            tc.stop(result=Passed)
        task.stop()
    run.stop(num_tasks=3)
    return run


def export_files(report, out, native):
    previous = vestrel._set_native_layout(native)
    try:
        writer = Vestrel(str(out), report)
        result = outcome(writer.generate_xml, None, {})
    finally:
        vestrel._set_native_layout(previous)
    files = {}
    for path in sorted(out.iterdir()):
        files[path.name] = path.read_bytes()
    return writer, result, files


def test_export_writes_the_same_files_as_the_host_writers(tmp_path):
    report = realistic_report("all \u00e9 good \ud800")
    (tmp_path / "native").mkdir()
    (tmp_path / "host").mkdir()
    writer, native_result, native_files = export_files(report, tmp_path / "native", True)
    _, host_result, host_files = export_files(report, tmp_path / "host", False)
    assert native_result == host_result == ("ok", None)
    assert sorted(native_files) == ["ResultsDetails.xml", "ResultsSummary.xml"]
    assert native_files == host_files
    # ... and the native writers did the work.
    rough = vestrel._native_compact_bytes(writer.kelvar.generate_dom())
    assert rough is not None and vestrel._native_pretty_text(rough) is not None


def test_export_keeps_white_space_in_attribute_values(tmp_path):
    run = Runfold(id="job", seq_num=0)
    run.start()
    task = run.add_task(id="t", seq_num=1)
    task.start()
    case = task.add_section(id="tc", seq_num=1, type="Testcase")
    case.start()
    test = case.add_section(id="test", seq_num=1, type="TestSection")
    test.start()
    name = 'two\nlines,\ttab and "quotes"'
    step = test.add_section(id="s1", seq_num=1, type="Step")
    step.update({"name": name})
    step.start()
    step.stop(result=Passed, extra={"key with\nline feed": "text with \"quotes\""})
    test.stop(result=Passed)
    case.stop(result=Passed)
    task.stop()
    run.stop()
    Vestrel(str(tmp_path), run).generate_xml(None, {})
    written = (tmp_path / "ResultsDetails.xml").read_text(encoding="utf-8")
    assert 'name="two&#10;lines,&#9;tab and &quot;quotes&quot;"' in written
    assert 'key="key with&#10;line feed">text with &quot;quotes&quot;</entry>' in written
    read_back = ET.fromstring(written.split("\n", 1)[1])
    assert read_back.find(".//teststep").get("name") == name
    assert read_back.find(".//entry").get("key") == "key with\nline feed"


def test_export_fallback_is_the_same_as_with_the_host_writers(tmp_path):
    report = realistic_report("vertical \x0b tab")
    (tmp_path / "native").mkdir()
    (tmp_path / "host").mkdir()
    _, native_result, native_files = export_files(report, tmp_path / "native", True)
    _, host_result, host_files = export_files(report, tmp_path / "host", False)
    assert native_result[0] == "raised"
    assert native_result == host_result
    assert sorted(native_files) == ["xml_rough_string"]
    assert native_files == host_files


def test_without_the_native_element_type_the_host_serialises(run_python):
    # With the element-tree accelerator blocked, Element is a Python class:
    # the compact form is the host's, the layout still native.
    code = textwrap.dedent("""
        import sys
        sys.modules["_elementtree"] = None
        import xml.etree.ElementTree as ET
        from orvex.reporter import vestrel
        root = ET.Element("r", {"k": "v"})
        ET.SubElement(root, "c").text = "x & y"
        rough = vestrel._compact_bytes(root)
        assert vestrel._native_compact_bytes(root) is None
        assert rough == ET.tostring(root, encoding="utf-8", xml_declaration=False)
        assert vestrel._native_pretty_text(rough) is not None
        print(rough.decode())
    """)
    done = run_python(code=code)
    assert done.returncode == 0, done.stderr
    assert done.stdout == '<r k="v"><c>x &amp; y</c></r>\n'


def test_export_leaves_the_collector_as_it_was(tmp_path, job):
    for enabled in (True, False):
        (gc.enable if enabled else gc.disable)()
        try:
            Vestrel(str(tmp_path), job).generate_xml(None, {})
            assert gc.isenabled() == enabled
            with pytest.raises(FileNotFoundError):
                Vestrel(str(tmp_path / "missing"), job).generate_xml(None, {})
            assert gc.isenabled() == enabled
        finally:
            gc.enable()
