"""The stand-in for the framework's legacy report library: records of a job run
and the details document.

A run record is filled field by field and then rendered::

    kelvar = Kelvar()                               # toplevel.kelvar_top
    kelvar.runfold = run = Runfold()                # runfold
    run.initinfo.name = "nightly"
    script = TestScript("job.log", None)            # testscript
    run.jobexecution.add_testscript(script, "t1")
    testcase = script.add_testcase(tcid="tc1", logfilepath="job.log")
    step = testcase.add_testsection(sectionid="test").add_teststep(id=1, name="go")
    document = kelvar.generate_dom()                # xml.etree.ElementTree.Element

Every field is a plain settable attribute (``__slots__``, ``None`` until set)
and every ``add_...`` returns the new child, already attached to its parent.

Objects
-------
``Runfold``: ``starttime``, ``stoptime``, ``runtime``, ``archivefile``;
``initinfo`` (``jobid``, ``name``, ``testbed``, ``release``, ``image``,
``submitter``, ``user``, ``params.cli``, ``olm.path``, ``olm.version``, the host
list ``hosts``); ``summary``; ``runinfo``; ``zarn``; ``jobexecution``.

``JobExecution``: times; ``add_testscript(script, id)``.

``TestScript(logfile, id)``: times; ``initinfo`` (``pargs``, ``description``,
``logfile.filepath``, ``script.name``, ``script.path``); ``summary``;
``runinfo``; ``add_testsection(sectionid)`` (a common section) and
``add_testcase(tcid, logfilepath)``.

Section-like objects (``sections`` module) -- ``TestSection``,
``CommonSubSection``, the testcase record ``TestResult`` and ``TestStep`` --
share times, ``result.value``, ``runinfo``, the map ``extra``, and (on the
testcase record: on its ``initinfo``) ``xref.file``/``xref.line`` and
``logfile.filepath`` with the map ``logfile.attrs``.  ``TestSection`` adds
``add_commonsubsection(name)`` and ``add_teststep(id, name)``;
``CommonSubSection`` has ``id.attrs``, ``id.idtypevalue``, ``name``,
``description`` and ``add_teststep``; ``TestResult`` has ``initinfo`` with
``id``, ``name``, ``swversion``, ``hwversion``, ``fwversion``, ``tstversion``,
``description``, ``xref``, ``logfile`` and ``add_testsection(sectionid)``;
``TestStep`` has ``description``, ``index``, ``continue_`` and
``add_teststep``.

``runinfo.set_args(diag=text)`` records one diagnostic line.
``zarn.set_args(dnsname=, attributes=, post=)`` keeps each option only when it
is given.  ``summary.update(tally)`` takes the counts of a result tally; a
``None`` tally changes nothing.

Texts
-----
Every element text and attribute value is a ``str``: a ``str`` field is
written as it stands (not cleaned: a character XML forbids makes a strict
reader reject the document), ``True``/``False`` as ``true``/``false``, a
``datetime`` in ISO form with a space before the time, a ``timedelta`` as whole
seconds, anything else as its ``str`` form.  A field that is ``None`` is left
out.

Details document (``Kelvar.generate_dom()``)
--------------------------------------------
Children of an element appear in the order listed; ``[...]`` marks parts
written only when set.  "times" stands for the ``starttime``, ``stoptime``
and ``runtime`` elements, in that order, each written only when set::

    resultsDetails
      runfold
        times [archivefile]
        initinfo
          [jobid] [name] [testbed] [release] [image] [submitter] [user]
          [params/cli]  [olm: path version]  [hosts: host ...]
        summary/results            (see Summary elements)
        [runinfo: diag ...]        (one diag per set_args call)
        [zarn: dnsname attributes post]
        jobexecution
          times
          testscript id=           (one per add_testscript, in order)
            times
            initinfo: [pargs] [description] [logfile] [script name= path=]
            summary/results
            [runinfo]
            testsection sectionid=    or    testcase tcid= logfilepath=
                                          (in the order they were added)

    testsection sectionid=
      times [xref] [logfile] [result] [runinfo] [extra]
      commonsubsection ...  and/or  teststep ...   (in the order added)

    commonsubsection
      times [id] [name] [description] [xref] [logfile] [result] [runinfo] [extra]
      teststep ...

    testcase tcid= logfilepath=
      times
      initinfo: [id] [name] [swversion] [hwversion] [fwversion] [tstversion]
                [description] [xref] [logfile]
      [result] [runinfo] [extra]
      testsection ...

    teststep id= name=
      times [description] [index] [continue] [xref] [logfile] [result]
      [runinfo] [extra]
      teststep ...                  (sub-steps, to any depth)

The small members render as:

* ``xref`` -- ``<xref file="..." line="..."/>``
* ``logfile`` -- ``<logfile begin="..." size="...">filepath</logfile>``: the
  ``attrs`` map becomes the attributes, ``filepath`` the text
* ``id`` -- ``<id name="...">idtypevalue</id>``: the ``attrs`` map becomes the
  attributes, ``idtypevalue`` the text
* ``result`` -- ``<result>value</result>``
* ``runinfo`` -- ``<runinfo><diag>line</diag>...</runinfo>``
* ``extra`` and every zarn option -- a map gives one
  ``<entry key="...">`` child per item, a list or tuple one ``<item>`` child
  per element, nested to any depth; any other value is the text.

Summary elements
----------------
``summary.generate_resultsonly_dom(parent)`` appends one element::

    <results passed="3" passx="0" failed="1" errored="0" aborted="0"
             blocked="0" skipped="0" total="4" success_rate="75.00"/>

with every one of the seven result names (0 when the tally had none),
``total`` (the sum of all counts) and ``success_rate`` (passed and passx as a
percentage of the total, two decimals, 0.00 for an empty tally).  A count under
any other name (such as ``none``) is added as a child
``<count name="none">1</count>``.

``Runfold.generate_simple_elt_dom(parent, name)`` (``starttime``,
``stoptime``, ``runtime``, ``archivefile``) and
``initinfo.generate_simple_elt_dom(parent, name)`` (``jobid``, ``name``,
``testbed``, ``release``, ``image``, ``submitter``, ``user``) append one
element ``name`` holding that field's text, empty when unset.
``initinfo.hosts.generate_dom(parent)`` appends one ``host`` element per host.
"""

__all__: list[str] = []
