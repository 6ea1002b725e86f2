"""``tallyrank eval``: how well each model ranks on a judged test collection.

collection: reading a collection; metrics: MAP and nDCG; systems: tallyrank's models and
the peer libraries; run: tokenising and evaluating; report: the tables.
"""
