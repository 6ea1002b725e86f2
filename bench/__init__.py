"""Benchmark harness: times tallyrank and its peers on the same tokenised corpora.

Run it with ``python bench/run.py`` (``--help`` lists the options).
"""
