"""Plain records of search results."""
import collections

Hit = collections.namedtuple("Hit", ("offset", "length", "item"), module="trawl")
Hit.__doc__ = """One occurrence of an item (a term of the expression).

``offset`` is its first byte from the start of the text, ``length`` the
bytes it covers (at least 1), ``item`` the index of the term it belongs to
(items are numbered in the order the engine compiles them).
"""
