"""Strict reading of JSON Lines output: one object per line, no duplicate
keys, no NaN or Infinity, keys in the order the record defines."""
import json


def _pairs(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"duplicate key in {keys}")
    return pairs  # kept as a list so the order can be checked


def _reject(name):
    raise ValueError(f"{name} is not JSON")


def records(text):
    assert text == "" or text.endswith("\n"), "every record ends with a line feed"
    out = []
    for line in text.splitlines():
        assert line.startswith("{") and line.endswith("}"), line
        out.append(json.loads(line, object_pairs_hook=_pairs, parse_constant=_reject))
    return out


def keys(record):
    return [k for k, _ in record]


def as_dict(record):
    return {k: (as_dict(v) if isinstance(v, list) and v and isinstance(v[0], tuple) else v) for k, v in record}
