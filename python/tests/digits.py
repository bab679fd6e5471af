"""An error as the tables print it, formed independently of the package:
4 significant digits in fixed notation, trailing zeros kept."""

import math


def four(v, plus=False):
    decimals = max(3 - math.floor(math.log10(abs(v))), 0)
    return f"{v:{'+' if plus else ''}.{decimals}f}"
