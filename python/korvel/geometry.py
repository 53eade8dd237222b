"""Geometry of the platform's views: points, lines, polylines and the objects a 3D view shows.

A small stand-in for the platform's own module, holding what korvel's modules use of it.
"""

import math

__all__ = [
    "CircularExtrusion",
    "GeoPoint",
    "GeoPolygon",
    "GeoPolyline",
    "Group",
    "Line",
    "Material",
    "Point",
    "Polygon",
    "Polyline",
    "TransformableObject",
    "Vector",
]


class Point:
    """A point in space; ``z`` defaults to 0."""

    def __init__(self, x: float, y: float, z: float = 0.0) -> None:
        self.x = x
        self.y = y
        self.z = z

    @property
    def coordinates(self) -> tuple:
        return (self.x, self.y, self.z)

    def __eq__(self, other) -> bool:
        if not isinstance(other, Point):
            return NotImplemented
        return self.coordinates == other.coordinates

    def __hash__(self) -> int:
        return hash(self.coordinates)

    def __repr__(self) -> str:
        return f"Point(x={self.x!r}, y={self.y!r}, z={self.z!r})"


class TransformableObject:
    """Base of the objects a 3D view shows."""


class Material:
    """How a view object is drawn."""

    def __init__(self, name: str, color=None, metalness: float = 0.5, roughness: float = 0.5,
                 opacity: float = 1.0) -> None:
        self.name = name
        self.color = color
        self.metalness = metalness
        self.roughness = roughness
        self.opacity = opacity


class Line(TransformableObject):
    """A straight segment from ``start_point`` to ``end_point``."""

    def __init__(self, start_point: Point, end_point: Point) -> None:
        self.start_point = start_point
        self.end_point = end_point

    def __repr__(self) -> str:
        return f"Line({self.start_point!r}, {self.end_point!r})"


class Polyline(TransformableObject):
    """A path through a list of points, in order."""

    def __init__(self, points) -> None:
        points = list(points)
        for point in points:
            if not isinstance(point, Point):
                raise TypeError(f"a polyline is made of Point objects, not {type(point).__name__}")
        self.points = points

    @property
    def start_point(self) -> Point:
        return self.points[0]

    @property
    def end_point(self) -> Point:
        return self.points[-1]

    def serialize(self) -> list:
        """The points as a JSON-ready list of ``[x, y, z]``."""
        return [[point.x, point.y, point.z] for point in self.points]

    @classmethod
    def _deserialize(cls, value) -> "Polyline":
        """Reads what ``serialize`` wrote."""
        return cls([Point(*coordinates) for coordinates in value])

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.points!r})"


class Polygon(TransformableObject):
    """A closed area given by its open ring of points."""

    def __init__(self, points, material: Material = None) -> None:
        points = list(points)
        if len(points) < 3:
            raise ValueError("a polygon needs at least 3 points")
        self.points = points
        self.material = material
        if math.isclose(self._signed_area(), 0.0, abs_tol=1e-12):
            raise ValueError("the points of a polygon must enclose an area")

    def _signed_area(self) -> float:
        ring = self.points + self.points[:1]
        return sum(a.x * b.y - b.x * a.y for a, b in zip(ring, ring[1:])) / 2.0

    @property
    def centroid(self) -> tuple:
        ring = self.points + self.points[:1]
        area = self._signed_area()
        cx = sum((a.x + b.x) * (a.x * b.y - b.x * a.y) for a, b in zip(ring, ring[1:])) / (6.0 * area)
        cy = sum((a.y + b.y) * (a.x * b.y - b.x * a.y) for a, b in zip(ring, ring[1:])) / (6.0 * area)
        return (cx, cy, self.points[0].z)


class CircularExtrusion(TransformableObject):
    """A tube of diameter ``size`` along a line."""

    def __init__(self, size: float, line: Line, material: Material = None) -> None:
        self.size = size
        self.line = line
        self.material = material


class Group(TransformableObject):
    """A list of view objects shown together."""

    def __init__(self, objects) -> None:
        self.objects = list(objects)

    def add(self, obj) -> None:
        self.objects.append(obj)


# --- geographic values of map fields ---------------------------------------------------------


class GeoPoint:
    """A point on the earth: latitude and longitude in degrees."""

    def __init__(self, lat: float, lon: float) -> None:
        if not -90 <= lat <= 90:
            raise ValueError(f"Latitude must lie between -90 and 90 degrees, not {lat!r}")
        if not -180 <= lon <= 180:
            raise ValueError(f"Longitude must lie between -180 and 180 degrees, not {lon!r}")
        self.lat = lat
        self.lon = lon

    def __eq__(self, other):
        if not isinstance(other, GeoPoint):
            return NotImplemented
        return (self.lat, self.lon) == (other.lat, other.lon)

    def __hash__(self):
        return hash((self.lat, self.lon))

    def __repr__(self):
        return f"GeoPoint(lat={self.lat!r}, lon={self.lon!r})"


class GeoPolyline:
    """A line through two or more geographic points, in order."""

    def __init__(self, *points: GeoPoint) -> None:
        if len(points) < 2:
            raise ValueError("A GeoPolyline needs at least 2 points")
        self._points = list(points)

    @property
    def points(self):
        return list(self._points)


class GeoPolygon:
    """An area bounded by three or more geographic points; the ring closes by itself."""

    def __init__(self, *points: GeoPoint) -> None:
        if len(points) < 3:
            raise ValueError("A GeoPolygon needs at least 3 points")
        self._points = list(points)

    @property
    def points(self):
        return list(self._points)


# --- vectors -----------------------------------------------------------------------------------


class Vector:
    """A vector in space, with the products and scaling the structural model builder uses."""

    __slots__ = ("x", "y", "z")

    def __init__(self, x: float, y: float, z: float = 0.0) -> None:
        self.x = x
        self.y = y
        self.z = z

    def cross(self, other: "Vector") -> "Vector":
        """The vector (cross) product ``self × other``."""
        return Vector(
            self.y * other.z - self.z * other.y,
            self.z * other.x - self.x * other.z,
            self.x * other.y - self.y * other.x,
        )

    def normalize(self) -> "Vector":
        """The vector of length 1 in the same direction; a zero vector cannot be normalised."""
        length = math.sqrt(self.x * self.x + self.y * self.y + self.z * self.z)
        if length == 0:
            raise ValueError("A zero vector cannot be normalized")
        return Vector(self.x / length, self.y / length, self.z / length)

    def __mul__(self, factor: float) -> "Vector":
        return Vector(self.x * factor, self.y * factor, self.z * factor)

    __rmul__ = __mul__

    def __iter__(self):
        return iter((self.x, self.y, self.z))

    def __eq__(self, other) -> bool:
        if not isinstance(other, Vector):
            return NotImplemented
        return (self.x, self.y, self.z) == (other.x, other.y, other.z)

    def __hash__(self) -> int:
        return hash((self.x, self.y, self.z))

    def __repr__(self) -> str:
        return f"Vector({self.x!r}, {self.y!r}, {self.z!r})"
