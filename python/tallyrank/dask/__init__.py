"""Sharded search on Dask whose scores and rankings equal the one-machine model's bit for
bit: the collection's statistics are counted partition by partition and merged by a tree
reduction, every shard is built against them, and each batch of queries goes to every shard
at once. The modules statistics, shards and files need no Dask; ShardedModel does
(pip install 'tallyrank[dask]')."""

from importlib.util import find_spec

from .shards import SPECS
from .statistics import Statistics

if find_spec("distributed") is not None:
    from .cluster import Batch, ShardedModel, open_sharded
else:

    def __getattr__(name: str):
        if name in ("Batch", "ShardedModel", "open_sharded"):
            raise ImportError(f"tallyrank.dask.{name} needs Dask: pip install 'tallyrank[dask]'")
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = ["SPECS", "Batch", "ShardedModel", "Statistics", "open_sharded"]
