#!/usr/bin/python3
"""Checks saved answers of the data API against docs/api.yaml.

Usage: check_api_schema.py API_YAML (PATH STATUS FILE)...
PATH is the path as the document names it ("/vehicles/{group}/{address}"). Prints one line per
answer that does not fit and exits 1 when there was one.
"""
import json
import sys

import jsonschema
import yaml


def main(argv):
    spec = yaml.safe_load(open(argv[1], encoding="utf-8"))
    resolver = jsonschema.RefResolver.from_schema(spec)
    failed = 0
    checked = 0
    rest = argv[2:]
    for i in range(0, len(rest), 3):
        path, status, file = rest[i], rest[i + 1], rest[i + 2]
        try:
            schema = spec["paths"][path]["get"]["responses"][status]
            if "$ref" in schema:
                schema = resolver.resolve(schema["$ref"])[1]
            schema = schema["content"]["application/json"]["schema"]
        except KeyError:
            print(f"{path} {status}: not in the document")
            failed += 1
            continue
        answer = json.load(open(file, encoding="utf-8"))
        validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
        for error in validator.iter_errors(answer):
            print(f"{path} {status}: {'/'.join(map(str, error.absolute_path))}: {error.message[:300]}")
            failed += 1
        checked += 1
    print(f"{checked} answers checked")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
