"""The ``tallyrank`` command: index a corpus and search it from the shell."""
