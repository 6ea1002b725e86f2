"""Bit-for-bit comparison of floats and of the tables that hold them."""

import math
import struct


def bits(x):
    """The IEEE 754 bit pattern of x."""
    return struct.pack("<d", x)


def same(actual, expected):
    """True when two floats, or two lists or dicts of them, nested, agree bit for bit
    (0.0 differs from -0.0), NaN matching any NaN."""
    if isinstance(expected, dict):
        return (isinstance(actual, dict) and actual.keys() == expected.keys()
                and all(same(actual[k], expected[k]) for k in expected))
    if isinstance(expected, (list, tuple)):
        return (isinstance(actual, (list, tuple)) and len(actual) == len(expected)
                and all(same(a, e) for a, e in zip(actual, expected)))
    if isinstance(expected, float):
        if not isinstance(actual, float):
            return False
        if math.isnan(expected):
            return math.isnan(actual)  # any NaN: its sign and payload carry no meaning
        return bits(actual) == bits(expected)
    return actual == expected
