"""An independent reader and writer of DBF tables for the table tests, over
Debian's python3-dbf.

  dbf_oracle.py read FILE       prints the table in the canonical form below
  dbf_oracle.py structure FILE  prints the "S" line and the record count
  dbf_oracle.py write FILE KIND writes the sample table (KIND db3 or vfp)

Canonical form: a line "S" followed by "|NAME:TYPE:LEN:DEC" per field, then
one line per record: "*" for a deleted record or "-", then "|" and each
field's value: texts as the hex of their code page 852 bytes (character
fields without trailing blanks), numbers with the field's decimals, dates as
YYYYMMDD ("" when empty), logicals as T, F or ?, integers as digits.
"""

import datetime
import sys

import dbf


def canonical(value, ftype, dec):
    if value is None:
        return "?" if ftype == "L" else ""
    if ftype == "C":
        return str(value).rstrip(" ").encode("cp852").hex()
    if ftype == "M":
        return str(value).encode("cp852").hex()
    if ftype == "N":
        return "%.*f" % (dec, float(value))
    if ftype == "I":
        return str(int(value))
    if ftype == "D":
        return value.strftime("%Y%m%d") if value else ""
    if ftype == "L":
        return "T" if value else "F"
    raise SystemExit("unexpected field type " + ftype)


def structure(table):
    fields = []
    for name in table.field_names:
        info = table.field_info(name)
        fields.append((name.upper(), chr(info.field_type), info.length, info.decimal))
    print("S" + "".join("|%s:%s:%d:%d" % f for f in fields))
    return fields


def read(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    fields = structure(table)
    for record in table:
        flag = "*" if dbf.is_deleted(record) else "-"
        values = [canonical(record[name.lower()], t, dec) for name, t, _, dec in fields]
        print(flag + "".join("|" + v for v in values))
    table.close()


SAMPLE = [
    ("Zażółć gęślą jaźń", 1234.56, datetime.date(2024, 1, 31), True, "Pierwsza linia\r\nDruga: ąęłńóśźż", -7, False),
    ("Bez notatki", -0.5, datetime.date(1999, 12, 31), False, "", 0, True),
    ("Trzeci", 0, datetime.date(2000, 2, 29), True, "x" * 700, 2147483646, False),
]


def write(path, kind):
    spec = "nazwa C(20); kwota N(12,2); data D; aktywny L; uwagi M"
    if kind == "vfp":
        spec += "; id I"
    table = dbf.Table(path, spec, dbf_type=kind, codepage="cp852")
    table.open(dbf.READ_WRITE)
    for name, amount, day, active, memo, ident, deleted in SAMPLE:
        row = (name, amount, day, active, memo) + ((ident,) if kind == "vfp" else ())
        table.append(row)
        if deleted:
            dbf.delete(table[-1])
    table.close()


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "structure":
        t = dbf.Table(sys.argv[2])
        t.open(dbf.READ_ONLY)
        structure(t)
        print(len(t))
        t.close()
    elif len(sys.argv) >= 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
