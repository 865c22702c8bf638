#!/usr/bin/python3
"""Derives a face of "Inter Tabular" from a face of Inter.

Qt cannot turn on OpenType features, so digits of one advance cannot be asked
for at draw time. The derived face points the cmap entries of the ten digits
at the glyphs Inter's own tnum feature substitutes for them, and renames the
family so that both faces can be loaded side by side.

Usage: derive-tabular-family.py SOURCE.otf DESTINATION.otf
"""

import sys

from fontTools.ttLib import TTFont

FAMILY = "Inter"
DERIVED_FAMILY = "Inter Tabular"
DIGITS = [ord(c) for c in "0123456789"]


def single_substitutions(lookup):
    """The glyph-to-glyph mapping of a single substitution lookup, looking
    through extension subtables; empty for any other kind of lookup."""
    mapping = {}
    for subtable in lookup.SubTable:
        if lookup.LookupType == 7:
            if subtable.ExtensionLookupType != 1:
                continue
            subtable = subtable.ExtSubTable
        elif lookup.LookupType != 1:
            continue
        mapping.update(subtable.mapping)
    return mapping


def tabular_glyphs(font):
    gsub = font["GSUB"].table
    mapping = {}
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag != "tnum":
            continue
        for index in record.Feature.LookupListIndex:
            mapping.update(single_substitutions(gsub.LookupList.Lookup[index]))
    return mapping


def rename(font):
    for record in font["name"].names:
        text = record.toUnicode()
        if record.nameID == 6:
            renamed = text.replace(FAMILY.replace(" ", ""), DERIVED_FAMILY.replace(" ", ""), 1)
        else:
            renamed = text.replace(FAMILY, DERIVED_FAMILY, 1)
        if renamed != text:
            record.string = renamed
    if "CFF " in font:
        cff = font["CFF "].cff
        for index, name in enumerate(cff.fontNames):
            cff.fontNames[index] = name.replace(FAMILY.replace(" ", ""), DERIVED_FAMILY.replace(" ", ""), 1)


def main(source, destination):
    font = TTFont(source)
    substitutes = tabular_glyphs(font)
    # The cmap's subtables may share one mapping, so decide every digit's
    # glyph first and write them afterwards.
    best = font.getBestCmap()
    tabular = {}
    for code in DIGITS:
        glyph = best.get(code)
        if glyph not in substitutes:
            sys.exit(f"{source}: no tabular form of {glyph}")
        tabular[code] = substitutes[glyph]
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap.update({code: glyph for code, glyph in tabular.items() if code in table.cmap})
    # A few faces of the packaged Inter give one tabular digit an advance a
    # unit or two off the others' (the 4 of Medium is 1854 where the rest are
    # 1856), which lets columns of figures drift. Every tabular digit takes
    # the advance most of them have.
    metrics = font["hmtx"].metrics
    advances = [metrics[glyph][0] for glyph in tabular.values()]
    common = max(set(advances), key=advances.count)
    for glyph in set(tabular.values()):
        metrics[glyph] = (common, metrics[glyph][1])
    rename(font)
    font.save(destination)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
