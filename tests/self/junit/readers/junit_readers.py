# Checks what one JUnit reader found in the report of a run with passes, one failure and the
# ignored case. A reader's findings come as JSON:
#   {"suites": [{"name", "tests", "failures", "errors", "skipped",
#                "cases": [{"classname", "name", "results": [{"kind", "type", "message"}],
#                           "system_out"}]}]}
# Counts, names and class names, the failure element, and the failed case's captured output as
# the report meant it: CR LF kept, ESC mended to U+FFFD, the CLI's invalid UTF-8 as U+FFFD.
# The failed case's system-out is written to OUT for report_check, which matches the whole
# failure message.
#   junit_readers.py READER FOUND_JSON LISTING TABLE KEY OUT
import json
import re
import sys

reader, found_path, listing_path, table_path, key, out_path = sys.argv[1:]
with open(found_path, encoding="utf-8") as f:
    found = json.load(f)
with open(listing_path, encoding="utf-8") as f:
    listed = re.findall(r"^(.+): test\r?$", f.read(), re.MULTILINE)
with open(table_path, encoding="utf-8") as f:
    failed_case = json.load(f)[key]["case"]
ignored = "chain_root_still_uses_stdio_relay"

problems = []


def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: got {got!r}, expected {wanted!r}")


expect("listed cases", len(listed), 17)
suites = found["suites"]
expect("number of testsuite elements", len(suites), 1)
suite = suites[0] if suites else {"cases": []}
# A reader may give numbers as text; the document's attribute values are what count.
for attr, wanted in (("tests", 17), ("failures", 1), ("errors", 0), ("skipped", 1)):
    expect(f"testsuite {attr}", str(suite.get(attr)), str(wanted))

names = [c["name"] for c in suite["cases"]]
expect("case names", sorted(names), sorted(n for n in listed if n != ignored))
for case in suite["cases"]:
    expect(f"class name of {case['name']}", case["classname"], "integration")
    if case["name"] == failed_case:
        expect(f"results of {case['name']}", case["results"],
               [{"kind": "failure", "type": "assert", "message": None}])
    else:
        expect(f"results of {case['name']}", case["results"], [])
        # Passed cases show no output without --show-output.
        expect(f"system-out of {case['name']}", case["system_out"] or None, None)

failed = [c for c in suite["cases"] if c["name"] == failed_case]
system_out = failed[0]["system_out"] if failed else None
if not system_out:
    problems.append(f"{failed_case} has no system-out")
else:
    for piece, why in (("second line\r\nbad byte \ufffd end\n", "CR LF kept and the invalid byte as U+FFFD"),
                       ("\ufffd[31mred\ufffd[0m", "each ESC as U+FFFD"),
                       ("]]> <?pi?> & <b> <![CDATA[\n", "markup and CDATA delimiters as text")):
        if piece not in system_out:
            problems.append(f"system-out of {failed_case}: {why}: {piece!r} not in {system_out!r}")
    if "\x1b" in system_out:
        problems.append(f"system-out of {failed_case} holds an ESC")
    # report_check reads the text as xmllint prints it: with one line feed of its own at the end.
    with open(out_path, "w", encoding="utf-8", newline="") as f:
        f.write(system_out + "\n")

for p in problems:
    print(f"{reader}: {p}", file=sys.stderr)
sys.exit(1 if problems else 0)
