#!/usr/bin/env python3
"""Writes samples/book.vcf: made-up contacts in vCard 3.0 and 4.0 for the demo and the tests.

Deterministic (a fixed seed), so the file only changes when this script does. Names carry
accents (UTF-8, all of them in the control's code page), some contacts have nicknames, one to three addresses (with a preferred one that is
not always the first), and categories; a few group cards (KIND:group) name lists of their own.
Addresses use only the reserved example domains.

usage: scripts/make-sample-book.py [OUTPUT]   (default: samples/book.vcf next to this script)
"""
import os
import random
import sys

FIRST = ["Anna", "José", "Zoë", "François", "Björn", "Chloé", "Jürgen", "Inés", "Lukáš", "Renée",
         "Søren", "Noël", "Amélie", "Mikael", "Ørjan", "Lucía", "Kate", "Jo", "Jack", "Joanna",
         "Hélène", "Élodie", "Tomás", "Agnès", "Ömer", "Sinéad", "Kim", "Ana", "Marta", "Zoltán"]
MIDDLE = ["", "", "", "", "Marie", "Luis", "Ann", "J.", "Élise"]
LAST = ["García", "Müller", "Dupont", "Nyström", "O'Brien", "Šimek", "Kowalski", "Smith",
        "Johnson", "Svensson", "Fernández", "Brontë", "Lefèvre", "Ødegaard", "Park", "Lee",
        "Navarro", "Schäfer", "Rossi", "Dubois", "Kovács", "Novák", "Jensen", "Moreau"]
NICKS = ["jo", "kiki", "bear", "doc", "ace", "pepe", "lulu", "zed", "max", "bee", "taz", "nico"]
GROUPS = ["Family", "Friends", "Work", "Golf-Club", "Choir", "Neighbours", "Book-Club"]
DOMAINS = ["example.com", "example.org", "example.net", "mail.example.com", "work.example.org"]

ASCII = {"á": "a", "à": "a", "ä": "a", "å": "a", "ç": "c", "č": "c", "é": "e", "è": "e",
         "ë": "e", "ê": "e", "í": "i", "ï": "i", "ł": "l", "ę": "e", "ñ": "n", "ó": "o", "ö": "o",
         "ø": "o", "š": "s", "ú": "u", "ü": "u", "ß": "ss", "'": ""}


def local_part(text):
    out = "".join(ASCII.get(c, c) for c in text.lower())
    return "".join(c for c in out if c.isalnum() or c in ".-_")


def escape(text):
    return text.replace("\\", "\\\\").replace(",", "\\,").replace(";", "\\;")


def fold(line):
    """Folds a content line at 75 bytes without cutting a UTF-8 character."""
    data = line.encode("utf-8")
    pieces, start, limit = [], 0, 75
    while len(data) - start > limit:
        end = start + limit
        while end > start and (data[end] & 0xC0) == 0x80:
            end -= 1
        pieces.append(data[start:end])
        start, limit = end, 74  # a continuation line starts with one space
    pieces.append(data[start:])
    return b"\r\n ".join(pieces) + b"\r\n"


def card(rng, index):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    middle = rng.choice(MIDDLE)
    suffix = ", Jr." if index % 41 == 0 else ""
    family = last + suffix
    version = "4.0" if index % 3 == 0 else "3.0"
    lines = ["BEGIN:VCARD", "VERSION:" + version]
    full = " ".join(p for p in (first, middle, last) if p) + suffix
    lines.append("FN:" + escape(full))
    lines.append("N:" + ";".join([escape(family), escape(first), escape(middle), "", ""]))
    if rng.random() < 0.35:
        lines.append("NICKNAME:" + rng.choice(NICKS))
    count = rng.choice([1, 1, 2, 2, 3, 3, 3, 4])
    user = local_part(first) + "." + local_part(last)
    addresses = []
    for k in range(count):
        name = user if k == 0 else local_part(first)[0] + local_part(last) + str(index)
        if k == 2:
            name = user + ".home"
        if k == 3:
            name = user + ".old"
        addresses.append(name + str(index if k == 0 and index % 5 == 0 else "") + "@" +
                         DOMAINS[(index + k) % len(DOMAINS)])
    preferred = rng.randrange(len(addresses)) if len(addresses) > 1 else -1
    for k, address in enumerate(addresses):
        kind = "work" if k % 2 else "home"
        if version == "4.0":
            pref = ";PREF=1" if k == preferred else ""
            lines.append("EMAIL;TYPE=%s%s:%s" % (kind, pref, address))
        else:
            pref = ",pref" if k == preferred else ""
            lines.append("EMAIL;TYPE=INTERNET,%s%s:%s" % (kind.upper(), pref, address))
    groups = sorted(set(rng.sample(GROUPS, rng.choice([0, 0, 1, 1, 2, 3]))), key=GROUPS.index)
    if groups:
        lines.append("CATEGORIES:" + ",".join(groups))
    if rng.random() < 0.2:
        lines.append("NOTE:" + escape("Met at the %s meeting of the neighbourhood; likes tea, "
                                      "not coffee, and long walks by the river." %
                                      rng.choice(["spring", "autumn", "winter"])))
    lines.append("UID:urn:uuid:00000000-0000-4000-8000-%012d" % index)
    lines.append("END:VCARD")
    return b"".join(fold(line) for line in lines)


def group_card(name, members):
    lines = ["BEGIN:VCARD", "VERSION:4.0", "KIND:group", "FN:" + name]
    lines += ["MEMBER:urn:uuid:00000000-0000-4000-8000-%012d" % m for m in members]
    lines.append("END:VCARD")
    return b"".join(fold(line) for line in lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "samples", "book.vcf")
    rng = random.Random(20261222)
    count = 320
    data = b"".join(card(rng, i) for i in range(1, count + 1))
    data += group_card("Hiking", [3, 14, 15, 92, 65])
    data += group_card("Board-Games", [2, 7, 18, 28])
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
