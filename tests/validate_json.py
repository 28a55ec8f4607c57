#!/usr/bin/env python3
"""Validates tarnlet's JSON documents against the shipped schema.

    validate_json.py SCHEMA NAME=FILE...

Each FILE must hold one document that matches $defs/NAME and the schema as
a whole. Uses Debian's python3-jsonschema (draft 2020-12)."""
import json
import sys

from jsonschema import Draft202012Validator


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    whole = Draft202012Validator(schema)
    failed = 0
    for pair in sys.argv[2:]:
        name, path = pair.split("=", 1)
        if name not in schema["$defs"]:
            print(f"{path}: no definition {name}")
            failed += 1
            continue
        part = Draft202012Validator(
            {"$schema": schema["$schema"], "$defs": schema["$defs"], "$ref": f"#/$defs/{name}"})
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")  # RFC 8259: UTF-8, strictly
        document = json.loads(text)
        errors = [e.message for e in part.iter_errors(document)]
        errors += [e.message for e in whole.iter_errors(document)]
        for e in errors:
            print(f"{path} ({name}): {e}")
        failed += bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
