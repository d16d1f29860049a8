# Reads a JUnit document with junitparser and prints what it found, in the shape
# blackbox/consumers_test.cpp checks (see there).
import json
import sys

from junitparser import Error, Failure, JUnitXml, Skipped

document = JUnitXml.fromfile(sys.argv[1])
suites = []
for suite in document:
    cases = []
    for case in suite:
        results = []
        for result in case.result:
            kind = {Failure: "failure", Error: "error", Skipped: "skipped"}.get(type(result), "other")
            results.append({"kind": kind, "type": result.type, "message": result.message})
        cases.append({"classname": case.classname, "name": case.name, "results": results,
                      "system_out": case.system_out})
    suites.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                   "errors": suite.errors, "skipped": suite.skipped, "cases": cases})
json.dump({"suites": suites}, sys.stdout, ensure_ascii=False)
