#!/usr/bin/env python3
"""Compares two address tables (station/resources/AddressTables.json) by names: for each
(province, district, tambon) name triple of the old table, says whether the new table gives the
same codes, other codes, or no tambon of that name.

    git show <commit>:station/resources/AddressTables.json > /tmp/old.json
    tools/address-tables/compare_tables.py /tmp/old.json station/resources/AddressTables.json
"""
import json
import sys


def triples(path):
    tables = json.load(open(path, encoding="utf-8"))
    provinces = {code: name for code, name, *_ in tables["provinces"]}
    districts = {code: (name, province) for code, name, province, *_ in tables["districts"]}
    by_names = {}
    for code, name, district, *_ in tables["tambons"]:
        district_name, province = districts[district]
        key = (provinces[province], district_name, name)
        by_names[key] = (province, district, code)
    return by_names


def main():
    old, new = triples(sys.argv[1]), triples(sys.argv[2])
    same = [key for key in old if new.get(key) == old[key]]
    changed = [key for key in old if key in new and new[key] != old[key]]
    gone = [key for key in old if key not in new]
    bangkok = [key for key in changed if key[0] == "กรุงเทพมหานคร"]
    print(f"old triples {len(old)}: same codes {len(same)}, other codes {len(changed)} "
          f"({len(bangkok)} in Bangkok), no longer found {len(gone)}")
    for key in gone:
        print("  not found:", " / ".join(key))


if __name__ == "__main__":
    main()
