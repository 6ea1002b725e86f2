"""Rank a handful of sentences against two queries with BM25."""

import tallyrank

texts = [
    "the giraffe is an african animal with a very long neck",
    "a horse is a large animal used for riding",
    "the neck connects the head to the body",
    "python is a programming language with a clean syntax",
    "an anaconda is a large snake of south america",
]
corpus = [text.split() for text in texts]

model = tallyrank.BM25()
model.set_model(corpus)  # k = 1.5, b = 0.75

queries = [["animal", "long", "neck"], ["large", "snake"]]
scores, indices = model.get_topk(queries, 3)
for query, top_scores, top_indices in zip(queries, scores, indices):
    print("query:", " ".join(query))
    for rank, (score, i) in enumerate(zip(top_scores, top_indices), 1):
        print(f"  {rank}. {score:.4f}  {texts[i]}")
