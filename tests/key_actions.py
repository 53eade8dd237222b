"""What the code of a dict key that is not an exact str does when a lookup meets it (its
`__eq__` on a hash collision): each action takes the dict and the key. Tests plant such a key
where a shortcut looks up and compare with the loop's result."""


def stays(d, key):
    pass


def raises(d, key):
    raise LookupError("from a key")


def deletes_itself(d, key):
    del d[key]


def clears(d, key):
    d.clear()
