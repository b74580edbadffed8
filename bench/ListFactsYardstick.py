# What bench_lists holds its loader against: the lengths and tags of a set of
# audio files read with mutagen, as a user would script it. Several copies run
# at once, one per core, each on its own share of the files.
#   python3 ListFactsYardstick.py <file holding one path a line>
# Prints one line per file: path, length in seconds (-1 when the file cannot
# be read) and the album, artist, comment, genre, year, title and track texts,
# separated by tabs.
import sys

import mutagen

KEYS = ("TALB", "TPE1", "COMM", "TCON", "TDRC", "TIT2", "TRCK")


def facts(path):
    try:
        f = mutagen.File(path)
    except mutagen.MutagenError:
        f = None
    if f is None:
        return [path, "-1"] + [""] * len(KEYS)
    tags = f.tags if hasattr(f.tags, "getall") else None
    texts = []
    for key in KEYS:
        frames = tags.getall(key) if tags is not None else []
        texts.append(str(frames[0]) if frames else "")
    return [path, repr(f.info.length)] + texts


def main():
    with open(sys.argv[1], encoding="utf-8") as listing:
        paths = [p for p in listing.read().split("\n") if p]
    sys.stdout.write("".join("\t".join(facts(p)) + "\n" for p in paths))


main()
