"""Option bits from keyword arguments."""


def bits(*choices) -> int:
    """The OR of the bits whose condition holds, from (condition, bit) pairs."""
    value = 0
    for condition, bit in choices:
        if condition:
            value |= bit
    return value
