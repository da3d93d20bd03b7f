#!/usr/bin/python3
"""Prints every object qpdf reads from a PDF, one line each: "number generation canonical-form".

The canonical form is the one PdfObjectResolverTest renders our own objects in: integers as
i:N, reals as r:%.17g, names as /bytes, strings as s:hex, references as R:n,g, null, true,
false, arrays [a b], dictionaries <<key value ...>> sorted by key bytes without null values,
streams as stream<<...>> (without /Length) followed by data:hex of the raw body."""
import base64
import json
import re
import subprocess
import sys

REFERENCE = re.compile(r"^(\d+) (\d+) R$")


def canon(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return "i:%d" % value
    if isinstance(value, float):
        return "r:%.17g" % value
    if isinstance(value, list):
        return "[" + " ".join(canon(v) for v in value) + "]"
    if isinstance(value, dict):
        return dictionary(value, ())
    if value.startswith("/"):
        return "/" + value[1:]
    if value.startswith("u:"):
        return "s:" + value[2:].encode("utf-8").hex()
    if value.startswith("b:"):
        return "s:" + value[2:].lower()
    match = REFERENCE.match(value)
    if match:
        return "R:%s,%s" % match.groups()
    raise ValueError("unexpected JSON value %r" % value)


def dictionary(value, skipped):
    keys = sorted((k for k, v in value.items() if v is not None and k not in skipped),
                  key=lambda k: k[1:].encode("utf-8"))
    return "<<" + " ".join(k + " " + canon(value[k]) for k in keys) + ">>"


def main():
    out = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", "--decode-level=none",
                          "--json-stream-data=inline", sys.argv[1]],
                         check=True, capture_output=True).stdout
    objects = json.loads(out)["qpdf"][1]
    for key, body in objects.items():
        if not key.startswith("obj:"):
            continue
        number, generation = REFERENCE.match(key[4:]).groups()
        if "stream" in body:
            stream = body["stream"]
            text = "stream" + dictionary(stream["dict"], ("/Length",)) + " data:" + \
                base64.b64decode(stream.get("data", "")).hex()
        else:
            text = canon(body["value"])
        print(number, generation, text)


main()
