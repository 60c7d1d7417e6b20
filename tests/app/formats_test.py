#!/usr/bin/env python3
"""The script formats of 'dircomp compare' on one pair of real trees: the JSON
document against docs/compare.schema.json, and json, jsonl, csv and names0
carrying the same entries, a name that is not UTF-8 among them."""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

DIRCOMP, SCHEMA = sys.argv[1], sys.argv[2]
LISTS = ["both", "one_only", "two_only", "changed", "moved"]
WORDS = {"both": "both", "one_only": "one", "two_only": "two", "changed": "changed",
         "moved": "moved"}


def make(root, entries):
    for name, body, mtime in entries:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
        os.utime(path, (mtime, mtime))


def run(tmp, *args):
    r = subprocess.run([DIRCOMP, "--work", os.path.join(tmp, "work"), "compare", "-r", *args,
                        os.path.join(tmp, "a"), os.path.join(tmp, "b")],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert r.returncode == 1, (args, r.returncode, r.stderr)
    return r.stdout


def name(s):
    return os.fsencode(s)  # \udcXX back to the byte


def main():
    with tempfile.TemporaryDirectory() as tmp:
        bad = b"caf\xe9.txt"  # Latin-1, not UTF-8
        t = 1700000000
        make(os.fsencode(os.path.join(tmp, "a")),
             [(b"same", b"x", t), (bad, b"old", t), (b"d/moved-from", b"mmm", t + 5),
              (b"gone", b"g", t)])
        make(os.fsencode(os.path.join(tmp, "b")),
             [(b"same", b"x", t), (bad, b"new!", t), (b"e/moved-to", b"mmm", t + 5),
              (b"extra", b"ee", t)])
        for d in ("a", "b"):
            for sub in ("d", "e"):
                p = os.path.join(tmp, d, sub)
                if os.path.isdir(p):
                    os.utime(p, (t, t))

        doc = json.loads(run(tmp, "--format", "json"))
        jsonschema.validate(doc, json.load(open(SCHEMA)))
        assert doc["format"] == "dircomp-compare" and doc["version"] == 1

        def key(list_, obj):
            if list_ == "moved":
                return (name(obj["one"]["Name"]), name(obj["two"]["Name"]))
            return name(obj["Name"])

        from_json = {l: [key(l, o) for o in doc[l]] for l in LISTS}
        assert from_json["changed"] == [bad], from_json
        assert from_json["moved"] == [(b"d/moved-from", b"e/moved-to")], from_json

        lines = [json.loads(x) for x in run(tmp, "--format", "jsonl").splitlines()]
        assert lines[0]["format"] == "dircomp-compare" and lines[0]["version"] == 1
        counts = lines[-1]["counts"]
        from_jsonl = {l: [key(l, o) for o in lines[1:-1] if o["list"] == l] for l in LISTS}
        assert from_jsonl == from_json, (from_jsonl, from_json)
        assert counts == {**{l: len(from_json[l]) for l in LISTS}, "trouble": 0}, counts

        text = run(tmp, "--format", "csv", "--lists",
                   "both,one,two,changed,moved").decode("utf-8", "surrogateescape")
        rows = list(csv.DictReader(io.StringIO(text, newline="")))
        from_csv = {l: [] for l in LISTS}
        for r in rows:
            if r["List"] in ("changed", "moved"):
                if r["Side"] == "one":
                    from_csv[r["List"]].append(name(r["Name"]))
                elif r["List"] == "moved":
                    from_csv["moved"][-1] = (from_csv["moved"][-1], name(r["Name"]))
            else:
                from_csv[r["List"]].append(name(r["Name"]))
        assert from_csv == from_json, (from_csv, from_json)

        for l in LISTS:
            got = run(tmp, "--format", "names0", "--lists", WORDS[l]).split(b"\0")
            assert got[-1] == b"", got
            want = [k[0] if l == "moved" else k for k in from_json[l]]
            assert got[:-1] == want, (l, got, want)
    print("formats agree")


main()
