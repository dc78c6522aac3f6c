from typing import NamedTuple

class Hit(NamedTuple):
    offset: int
    length: int
    item: int
