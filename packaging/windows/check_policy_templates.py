#!/usr/bin/env python3
"""Checks the group policy templates of packaging/windows/policy against the program:

    check_policy_templates.py SOURCE_DIR

Every value the program reads from the policy key (kPolicyNames in config/policy.h) is set by one
element of korvex.admx, under the key the program reads, and no element sets another; each
template language (hu-HU, en-US) has every string and presentation that korvex.admx names, and
each presentation's boxes name the elements of its policy. The files are well-formed XML.
"""

import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}


def main():
    source = Path(sys.argv[1])
    header = (source / "config/policy.h").read_text(encoding="utf-8")
    names = re.findall(r'QStringLiteral\("(\w+)"\)', header[header.index("kPolicyNames"):])
    folder = source / "packaging/windows/policy"
    admx = ET.parse(folder / "korvex.admx").getroot()
    faults = []
    values, strings, presentations, elements = [], set(), {}, {}
    for policy in admx.iterfind("p:policies/p:policy", NS):
        if policy.get("key") != r"Software\Policies\KORVEX" or policy.get("class") != "Machine":
            faults.append(f"policy {policy.get('name')}: not the machine's key Software\\Policies\\KORVEX")
        for attribute in ("displayName", "explainText"):
            strings.add(re.fullmatch(r"\$\(string\.(\w+)\)", policy.get(attribute)).group(1))
        presentation = re.fullmatch(r"\$\(presentation\.(\w+)\)", policy.get("presentation")).group(1)
        ids = [element.get("id") for element in policy.find("p:elements", NS)]
        presentations[presentation] = set(ids)
        values += [element.get("valueName") for element in policy.find("p:elements", NS)]
    for category in admx.iterfind("p:categories/p:category", NS):
        strings.add(re.fullmatch(r"\$\(string\.(\w+)\)", category.get("displayName")).group(1))
    if sorted(values) != sorted(names):
        faults.append(f"korvex.admx sets {sorted(values)}, the program reads {sorted(names)}")
    for language in ("hu-HU", "en-US"):
        adml = ET.parse(folder / language / "korvex.adml").getroot()
        have = {s.get("id") for s in adml.iterfind("p:resources/p:stringTable/p:string", NS)}
        for missing in sorted(strings - have):
            faults.append(f"{language}: no string {missing}")
        shown = {p.get("id"): {box.get("refId") for box in p} for p in
                 adml.iterfind("p:resources/p:presentationTable/p:presentation", NS)}
        for name, ids in presentations.items():
            if shown.get(name) != ids:
                faults.append(f"{language}: presentation {name} shows {sorted(shown.get(name, []))}, "
                              f"the policy has {sorted(ids)}")
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"policy templates: {len(values)} values, {len(presentations)} policies, "
          f"{'fault' if faults else 'in order'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
