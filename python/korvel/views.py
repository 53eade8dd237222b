"""View objects of the platform's 3D views.

A small stand-in for the platform's own module, holding what korvel's modules use of it.
"""

__all__ = ["Label"]


class Label:
    """A text shown at a point of a 3D view."""

    def __init__(self, point, text: str, *, size_factor: float = 1, color=None) -> None:
        self.point = point
        self.text = text
        self.size_factor = size_factor
        self.color = color

    def __repr__(self) -> str:
        return f"Label({self.point!r}, {self.text!r})"
