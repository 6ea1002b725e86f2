"""Corpus and query statistics that the report prints and the per-posting costs use."""

from collections import Counter


def document_frequencies(docs):
    """Number of documents holding each token."""
    df = Counter()
    for doc in docs:
        df.update(set(doc))
    return df


def describe(docs, df, queries):
    """Sizes of the corpus and of the work the queries ask for.

    touched_postings: sum over queries and their tokens (each occurrence) of df, i.e. the
    query-term-document pairs an engine that reads inverted lists scores. dense_pairs: the
    same with doc_n in place of df for every token the corpus holds, i.e. what an engine
    that scores every document for every known token does."""
    known_tokens = sum(1 for query in queries for token in query if token in df)
    return {
        "documents": len(docs),
        "tokens": sum(len(doc) for doc in docs),
        "vocabulary": len(df),
        "postings": sum(df.values()),
        "queries": len(queries),
        "query_tokens": sum(len(query) for query in queries),
        "touched_postings": sum(df.get(token, 0) for query in queries for token in query),
        "dense_pairs": known_tokens * len(docs),
    }
