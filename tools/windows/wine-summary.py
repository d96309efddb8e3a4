#!/usr/bin/env python3
"""One line of what a DLL's Wine tests checked, from ctest's JUnit report:
    wine-summary.py LABEL REPORT.xml
prints "LABEL: N passed, M failed" (", K skipped" when ctest skipped a test) and exits 1 unless every
check passed and no test was skipped: the stages install all that the tests need, so a skip is a
fault of the machine's set-up, not a pass. The checks are the GoogleTest cases ("[       OK ]" and "[  FAILED  ]" lines) and the
"ok - " and "not ok - " lines of the Wine hosts. A test that failed without naming a failed check
(it crashed, or hung until ctest's time-out) counts as one failed check, and a passing test that
named none as one passed; a report without any test counts as a failure.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_OK = re.compile(r"^\[       OK \] \S+ \(\d+ ms\)$", re.M)
GTEST_FAILED = re.compile(r"^\[  FAILED  \] \S+ \(\d+ ms\)$", re.M)
HOST_OK = re.compile(r"^ok - ", re.M)
HOST_FAILED = re.compile(r"^not ok - ", re.M)


def main() -> int:
    label, report = sys.argv[1], sys.argv[2]
    try:
        cases = ElementTree.parse(report).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"{label}: no test report ({error})")
        return 1
    passed = failed = skipped = tests = 0
    for case in cases:
        tests += 1
        status = case.get("status", "")
        output = case.findtext("system-out") or ""
        if status == "notrun" or case.find("skipped") is not None:
            skipped += 1
            continue
        ok = len(GTEST_OK.findall(output)) + len(HOST_OK.findall(output))
        bad = len(GTEST_FAILED.findall(output)) + len(HOST_FAILED.findall(output))
        if status != "run" and bad == 0:
            bad = 1
        if ok == 0 and bad == 0:
            ok = 1
        passed += ok
        failed += bad
    line = f"{label}: {passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 0 if tests and failed == 0 and skipped == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
