"""Writes a dictionary corpus split into sentences as JSON Lines, one sentence a document,
for timing `tallyrank index` on about 10^6 short documents:

    python -m bench.sentences_jsonl ../shared/data/corpora/gcide-entries.jsonl.gz sentences.jsonl

Sentences end where bench.corpus.dictionary_sentences ends them ('.' or ';' and white
space); a sentence without a letter or digit is left out, as that reader leaves it out.
Each record is {"id": "<entry id>.<sentence number>", "title": headword, "text": sentence}.
"""

import argparse
import json

from bench import corpus


def sentence_records(path):
    for record in corpus._records(path):
        number = 0
        for sentence in corpus._SENTENCE_END.split(record["text"]):
            if corpus.tokenise(sentence):
                number += 1
                yield {"id": f"{record['id']}.{number}", "title": record["title"], "text": sentence}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", help="a JSON Lines corpus (.gz allowed) of {id, title, text}")
    parser.add_argument("output", help="the JSON Lines file to write")
    args = parser.parse_args()
    count = 0
    with open(args.output, "w", encoding="utf-8") as out:
        for record in sentence_records(args.source):
            out.write(json.dumps(record, ensure_ascii=False) + "\n")
            count += 1
    print(f"{count} sentences written to {args.output}")


if __name__ == "__main__":
    main()
