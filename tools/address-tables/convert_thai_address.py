#!/usr/bin/env python3
"""Builds the station's address tables (station/resources/AddressTables.json) from the three
files of a public table of Thai administrative areas: provinces.json, districts.json and
sub_districts.json (see README.md beside this script).

    python3 convert_thai_address.py /work/shared/data/thai-address \
        ../../station/resources/AddressTables.json

In that table a district's `id` is its four-digit code and a tambon's `id` its six-digit code;
a province's `id` is only the table's own number, so a province takes its code from the first
two digits of its districts' codes. The script refuses a table in which a code does not begin
with the code of the area it sits in, or in which a name repeats within one area, as the station
looks names up exactly and takes the first row that matches.

Names are written as an ID card gives them: a Bangkok district keeps "เขต" in front, a tambon has
neither "แขวง" nor "ตำบล". Rows the station needs that the source lacks are added: province "00"
(abroad) and district "0000" ("----").
"""
import json
import os
import sys

BANGKOK_CODE = "10"


def load(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as handle:
        return [row for row in json.load(handle) if not row.get("deleted_at")]


def convert(folder):
    problems = []
    district_rows = load(folder, "districts.json")
    province_codes = {}
    for row in district_rows:
        province_codes.setdefault(row["province_id"], set()).add(f"{row['id']:04d}"[:2])

    provinces = {"00": "ต่างประเทศ"}
    for row in load(folder, "provinces.json"):
        codes = province_codes.get(row["id"], set())
        if len(codes) != 1:
            problems.append(f"province {row['name_th']}: district codes give {sorted(codes)}")
            continue
        provinces[codes.pop()] = row["name_th"].strip()
    if len(set(provinces.values())) != len(provinces):
        problems.append("a province name repeats")

    districts = {"0000": ("----", "00")}
    for row in district_rows:
        code = f"{row['id']:04d}"
        districts[code] = (row["name_th"].strip(), code[:2])
        if code[:2] == BANGKOK_CODE and not districts[code][0].startswith("เขต"):
            problems.append(f"Bangkok district {code} without เขต")

    tambons = {}
    for row in load(folder, "sub_districts.json"):
        code = f"{row['id']:06d}"
        district = f"{row['district_id']:04d}"
        if not code.startswith(district) or district not in districts:
            problems.append(f"tambon {code} under {district}")
            continue
        name = row["name_th"].strip()
        for prefix in ("แขวง", "ตำบล"):
            if name.startswith(prefix):
                name = name[len(prefix):]
        district_name, province = districts[district]
        if province == BANGKOK_CODE:
            full = f"แขวง{name} {district_name} {provinces[province]}"
        else:
            full = f"ต.{name} อ.{district_name} จ.{provinces[province]}"
        tambons[code] = (name, district, full)

    for kind, rows in (("district", districts), ("tambon", tambons)):
        seen = set()
        for name, parent, *_ in rows.values():
            if (parent, name) in seen:
                problems.append(f"{kind} name {name} repeats in {parent}")
            seen.add((parent, name))
    if problems:
        raise SystemExit("\n".join(problems))
    return {
        "provinces": [[code, provinces[code]] for code in sorted(provinces)],
        "districts": [[code, name, prov] for code, (name, prov) in sorted(districts.items())],
        "tambons": [[code, *row] for code, row in sorted(tambons.items())],
    }


def main():
    source, target = sys.argv[1], sys.argv[2]
    tables = convert(source)
    with open(target, "w", encoding="utf-8") as handle:
        handle.write("{\n")
        for index, key in enumerate(("provinces", "districts", "tambons")):
            handle.write(f' "{key}": [\n')
            rows = tables[key]
            for row_index, row in enumerate(rows):
                comma = "," if row_index + 1 < len(rows) else ""
                handle.write("  " + json.dumps(row, ensure_ascii=False) + comma + "\n")
            handle.write(" ]" + ("," if index < 2 else "") + "\n")
        handle.write("}\n")
    for key in ("provinces", "districts", "tambons"):
        print(key, len(tables[key]))


if __name__ == "__main__":
    main()
