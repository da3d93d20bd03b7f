#!/usr/bin/env python3
"""Reads a signed PDF's document security store through `qpdf --json` and prints, one per
line: the VRI keys, then for each /OCSPs stream the status of the OCSP response as
python3-cryptography loads it. Usage: dss_peer.py <file.pdf>"""
import base64
import json
import subprocess
import sys

from cryptography.x509 import ocsp

document = json.loads(subprocess.run(
    ["qpdf", "--json-output", "--json-stream-data=inline", sys.argv[1], "-"],
    check=True, capture_output=True).stdout)
objects = document["qpdf"][1]


def resolve(value):
    if isinstance(value, str) and value.endswith(" R"):
        return objects["obj:" + value]
    return value


trailer = objects["trailer"]["value"]
catalog = resolve(trailer["/Root"])["value"]
store = resolve(catalog["/DSS"])
store = store.get("value", store)
for key in resolve(store["/VRI"]).get("value", resolve(store["/VRI"])):
    print("vri " + key.lstrip("/"))
for reference in resolve(store["/OCSPs"]):
    stream = resolve(reference)["stream"]
    response = ocsp.load_der_ocsp_response(base64.b64decode(stream["data"]))
    print("ocsp " + response.response_status.name)
