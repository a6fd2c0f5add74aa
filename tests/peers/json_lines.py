"""Reads a JSON-lines file that another process may still be appending to.

The file is read whole in one pass and the part after its last line end is
left out: a record being written shows up only once it is complete. Reading
it line by line instead can meet the end of the file in the middle of a
record and then read the rest of it as a line of its own."""
import json


def complete_records(path):
    """Every whole line of the file at path as a parsed object; [] while it does not exist."""
    try:
        with open(path, 'rb') as f:
            text = f.read()
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in text[:text.rfind(b'\n') + 1].splitlines()]
