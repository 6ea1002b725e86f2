"""Sharded search whose scores and rankings equal the one-machine model's bit for bit."""

from .shards import SPECS, build_shards, merge_scores, merge_topk, shard_topk
from .statistics import Statistics, count_documents, count_fields, merge

__all__ = ["SPECS", "Statistics", "build_shards", "count_documents", "count_fields", "merge", "merge_scores",
           "merge_topk", "shard_topk"]
