#!/usr/bin/env python3
"""Converts the word-compressed geodb.json of the npm package thai-address-database into the
station's address tables (station/resources/AddressTables.json).

    cd "$(mktemp -d)" && npm pack thai-address-database@0.0.30 && tar xzf thai-address-database-*.tgz
    python3 convert_geodb.py package/database/backup/geodb.json ../../station/resources/AddressTables.json

Names are written as an ID card gives them, since the station looks them up exactly: a Bangkok
district keeps "เขต" in front, a tambon has neither "แขวง" nor "ตำบล". Every tambon stays under the
district the package nests it in, with the package's own code (some Bangkok tambons carry the
code of the district they were split from). Rows the station needs that the package lacks are
added: province "00" (abroad) and district "0000" ("----").

Left out, as the package gives them no official code: the province it numbers "97" (บึงกาฬ,
officially "38") with its districts and tambons, whose codes are all missing; a district without
a code of its own takes the district part of its tambons' codes when no other district has it,
and is left out otherwise (its tambons carry another district's code). Tambons without a code
are left out.
"""
import json
import re
import sys

BANGKOK_CODE = "10"
# Numbered by the package, not by the official list; none of its rows has a code.
UNOFFICIAL_PROVINCES = {97}


def expander(database):
    lookup = database["lookup"].split("|")
    words = database["words"].split("|")

    def word(match):
        ch = ord(match.group(0))
        return words[ch - 65 if ch < 97 else 26 + ch - 97]

    def expand(text):
        if isinstance(text, int):
            text = lookup[text]
        return re.sub("[A-Za-z]", word, text)

    return expand


def strip_prefix(name, *prefixes):
    for prefix in prefixes:
        if name.startswith(prefix):
            return name[len(prefix):]
    return name


def convert(database):
    expand = expander(database)
    provinces = {"00": "ต่างประเทศ"}
    districts = {"0000": ("----", "00")}
    tambons = {}
    used_district_codes = {
        entry[1] for province in database["data"] for entry in province[2] if entry[1]
    }
    left_out = []
    for province_entry in database["data"]:
        if province_entry[1] in UNOFFICIAL_PROVINCES:
            left_out.append(("province", province_entry[1], expand(province_entry[0])))
            continue
        province_name = expand(province_entry[0]).strip()
        province_code = f"{province_entry[1]:02d}"
        provinces[province_code] = province_name
        for district_entry in province_entry[2]:
            district_name = strip_prefix(expand(district_entry[0]).strip(), "อำเภอ", "เขต")
            if province_code == BANGKOK_CODE:
                district_name = "เขต" + district_name
            code = district_entry[1]
            if not code:
                from_tambons = {entry[1] // 100 for entry in district_entry[2] if entry[1]}
                if len(from_tambons) == 1 and not from_tambons & used_district_codes:
                    code = from_tambons.pop()
                else:
                    left_out.append(("district", province_code, district_name))
                    continue
            district_code = f"{code:04d}"
            districts[district_code] = (district_name, province_code)
            for tambon_entry in district_entry[2]:
                if not tambon_entry[1]:
                    left_out.append(("tambon", district_code, expand(tambon_entry[0])))
                    continue
                tambon_name = strip_prefix(expand(tambon_entry[0]).strip(), "แขวง", "ตำบล")
                tambon_code = f"{tambon_entry[1]:06d}"
                if province_code == BANGKOK_CODE:
                    full = f"แขวง{tambon_name} {district_name} {province_name}"
                else:
                    full = f"ต.{tambon_name} อ.{district_name} จ.{province_name}"
                # One row per tambon and district; the package repeats a tambon per postcode.
                tambons[(tambon_code, district_code, tambon_name)] = full
    for row in left_out:
        print("left out:", *row)
    return {
        "provinces": [[code, provinces[code]] for code in sorted(provinces)],
        "districts": [[code, name, province] for code, (name, province) in sorted(districts.items())],
        "tambons": [
            [code, name, district, full]
            for (code, district, name), full in sorted(tambons.items())
        ],
    }


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as handle:
        tables = convert(json.load(handle))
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
    # Tambons whose code does not start with the code of the district they sit under.
    for code, name, district, _ in tables["tambons"]:
        if not code.startswith(district):
            print("split-off code:", code, name, "under", district)


if __name__ == "__main__":
    main()
