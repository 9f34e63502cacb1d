#!/usr/bin/env python3
"""Writes a web font (WOFF or WOFF2) as a TrueType file whose naming tables say plainly which
family, weight and style it is.

The static weight files of the web-font packages carry the names of the variable font they were
cut from ("Raleway Thin" with the sub-family "ExtraBold"), so a font matcher looking for the family
"Raleway" would not find them. This rewrites the family and style names from the arguments; the
outlines, metrics and the weight class in the OS/2 table stay as they are.

usage: normalize_font.py INPUT OUTPUT FAMILY WEIGHT (normal|italic)
"""

import sys

from fontTools.ttLib import TTFont

STYLE_NAMES = {
    100: "Thin", 200: "ExtraLight", 300: "Light", 400: "Regular", 500: "Medium",
    600: "SemiBold", 700: "Bold", 800: "ExtraBold", 900: "Black",
}


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    source, target, family, weight, style = argv[1], argv[2], argv[3], int(argv[4]), argv[5]
    if weight not in STYLE_NAMES or style not in ("normal", "italic"):
        sys.stderr.write("normalize_font.py: weight must be 100..900 in steps of 100, style normal or italic\n")
        return 2
    italic = style == "italic"

    font = TTFont(source)
    font.flavor = None  # plain sfnt out

    sub = STYLE_NAMES[weight]
    if italic:
        sub = "Italic" if weight == 400 else sub + " Italic"
    # The four-style model (regular, italic, bold, bold italic) keeps the family as is; other
    # weights name the weight in the legacy family and give the whole family as the typographic one.
    ribbi = weight in (400, 700)
    legacy_family = family if ribbi else f"{family} {STYLE_NAMES[weight]}"
    legacy_sub = {(400, False): "Regular", (400, True): "Italic", (700, False): "Bold",
                  (700, True): "Bold Italic"}.get((weight, italic), "Italic" if italic else "Regular")
    full = f"{family} {sub}" if sub != "Regular" else family
    postscript = f"{family}-{sub}".replace(" ", "")

    name = font["name"]
    for record_id in (1, 2, 3, 4, 6, 16, 17, 21, 22):
        name.removeNames(nameID=record_id)
    for record_id, text in ((1, legacy_family), (2, legacy_sub), (3, f"{postscript};normalized"),
                            (4, full), (6, postscript), (16, family), (17, sub)):
        name.setName(text, record_id, 3, 1, 0x409)

    os2 = font["OS/2"]
    os2.usWeightClass = weight
    selection = os2.fsSelection & ~(0x01 | 0x20 | 0x40)
    if italic:
        selection |= 0x01
    if weight == 700:
        selection |= 0x20
    if not italic and weight != 700:
        selection |= 0x40
    os2.fsSelection = selection
    head = font["head"]
    head.macStyle = (0x01 if weight == 700 else 0) | (0x02 if italic else 0)

    font.save(target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
