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

    # --- profile operations: paths in the x-y plane, for soil cross-sections -----------------

    def is_monotonic_ascending_x(self, strict: bool = True) -> bool:
        """True when x never decreases along the points (always increases when ``strict``)."""
        pairs = zip(self.points, self.points[1:])
        if strict:
            return all(a.x < b.x for a, b in pairs)
        return all(a.x <= b.x for a, b in pairs)

    def get_reversed_polyline(self) -> "Polyline":
        return Polyline(self.points[::-1])

    def point_is_on_polyline(self, point: Point) -> bool:
        """True when the point lies on one of the segments, within ``_TOLERANCE``."""
        if len(self.points) == 1:
            return _close_points(self.points[0], point)
        return any(_distance_to_segment(point, a, b) <= _TOLERANCE for a, b in zip(self.points, self.points[1:]))

    def is_equal_to(self, other: "Polyline") -> bool:
        """True when both describe the same path from the same start to the same end, whatever
        extra points either has on a straight stretch."""
        if not self.points or not other.points:
            return not self.points and not other.points
        return (_close_points(self.start_point, other.start_point) and _close_points(self.end_point, other.end_point)
                and all(other.point_is_on_polyline(p) for p in self.points)
                and all(self.point_is_on_polyline(p) for p in other.points))

    def intersections_with_x_location(self, x: float) -> list:
        """The points where the vertical line at x meets the path, in path order; both ends of a
        vertical section at x."""
        found = []
        if len(self.points) == 1 and math.isclose(self.points[0].x, x, rel_tol=0, abs_tol=_TOLERANCE):
            return [Point(self.points[0].x, self.points[0].y)]
        for a, b in zip(self.points, self.points[1:]):
            low, high = min(a.x, b.x), max(a.x, b.x)
            if not low - _TOLERANCE <= x <= high + _TOLERANCE:
                continue
            if math.isclose(a.x, b.x, rel_tol=0, abs_tol=_TOLERANCE):
                pieces = [Point(a.x, a.y), Point(b.x, b.y)]
            elif math.isclose(a.x, x, rel_tol=0, abs_tol=_TOLERANCE):
                pieces = [Point(a.x, a.y)]
            elif math.isclose(b.x, x, rel_tol=0, abs_tol=_TOLERANCE):
                pieces = [Point(b.x, b.y)]
            else:
                pieces = [Point(x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x))]
            for piece in pieces:
                if not found or not _close_points(found[-1], piece):
                    found.append(piece)
        return found

    def intersections_with_polyline(self, other: "Polyline") -> list:
        """The points where the two paths touch or cross, and both ends of every stretch they
        share, in order along this path."""
        found = []
        for a, b in zip(self.points, self.points[1:]):
            on_segment = []
            for c, d in zip(other.points, other.points[1:]):
                on_segment.extend(_segment_intersections(a, b, c, d))
            on_segment.sort(key=lambda tp: tp[0])
            for _, point in on_segment:
                if not any(_close_points(point, seen) for seen in found[-2:]):
                    found.append(point)
        return found

    def get_polyline_between(self, start: Point, end: Point, inclusive: bool = False) -> "Polyline":
        """The piece of the path from ``start`` to ``end`` (both on it, ``end`` not before
        ``start``); the two points themselves are part of it when ``inclusive``."""
        start_at = self._position_of(start)
        end_at = self._position_of(end, start_at)
        inner = [p for i, p in enumerate(self.points) if start_at < i <= end_at and not _close_points(p, start)
                 and not _close_points(p, end)]
        if start_at == end_at:
            inner = []
        return Polyline([start, *inner, end] if inclusive else inner)

    def _position_of(self, point: Point, from_segment: float = 0) -> float:
        """The index of the segment (its start point) on which ``point`` lies, or of the point itself."""
        for i, p in enumerate(self.points):
            if i >= from_segment and _close_points(p, point):
                return i
            if i + 1 < len(self.points) and i + 1 > from_segment and \
                    not _close_points(self.points[i + 1], point) and \
                    _distance_to_segment(point, p, self.points[i + 1]) <= _TOLERANCE:
                return i + 0.5
        raise ValueError(f"{point!r} does not lie on the polyline")

    @classmethod
    def _concatenate(cls, first: "Polyline", second: "Polyline") -> "Polyline":
        """The points of ``first``, then those of ``second``."""
        return cls(first.points + second.points)

    def combine_with(self, other: "Polyline") -> "Polyline":
        """One path: this one, then ``other`` from where this one ends. A stretch that already lies
        on this path adds nothing; an empty path yields the other one."""
        if not self.points:
            return Polyline(other.points)
        if not other.points or all(self.point_is_on_polyline(p) for p in other.points):
            return Polyline(self.points)
        if _close_points(self.end_point, other.start_point):
            return Polyline(self.points + other.points[1:])
        return Polyline(self.points + other.points)

    def split(self, point: Point) -> list:
        """The two pieces of the path cut at a point on it: from the start to the point, and from
        the point to the end."""
        at = self._position_of(point)
        whole = int(at)
        if at == whole:
            return [Polyline(self.points[:whole + 1]), Polyline(self.points[whole:])]
        return [Polyline(self.points[:whole + 1] + [point]), Polyline([point] + self.points[whole + 1:])]

    def find_overlaps(self, other: "Polyline") -> list:
        """The stretches of positive length along which the two paths coincide, each a polyline
        oriented like this one, in order along it."""
        stretches = []
        for a, b in zip(self.points, self.points[1:]):
            rx, ry = b.x - a.x, b.y - a.y
            length2 = rx * rx + ry * ry
            if length2 == 0:
                continue
            intervals = []
            for c, d in zip(other.points, other.points[1:]):
                if _line_distance(c, a, b) > _TOLERANCE or _line_distance(d, a, b) > _TOLERANCE:
                    continue
                tc = ((c.x - a.x) * rx + (c.y - a.y) * ry) / length2
                td = ((d.x - a.x) * rx + (d.y - a.y) * ry) / length2
                low, high = max(0.0, min(tc, td)), min(1.0, max(tc, td))
                if (high - low) * math.sqrt(length2) > _TOLERANCE:
                    intervals.append((low, high))
            intervals.sort()
            merged = []
            for low, high in intervals:
                if merged and low <= merged[-1][1] + _TOLERANCE / math.sqrt(length2):
                    merged[-1][1] = max(merged[-1][1], high)
                else:
                    merged.append([low, high])
            candidates = (a, b, *other.points)
            for low, high in merged:
                start = _snap(Point(a.x + low * rx, a.y + low * ry), candidates)
                end = _snap(Point(a.x + high * rx, a.y + high * ry), candidates)
                if stretches and _close_points(stretches[-1][-1], start):
                    stretches[-1].append(end)
                else:
                    stretches.append([start, end])
        return [Polyline(points) for points in stretches]

    @classmethod
    def get_lowest_or_highest_profile_x(cls, first: "Polyline", second: "Polyline", lowest: bool) -> "Polyline":
        """At every x that both profiles cover, the lower (``lowest``) or the higher of the two.
        Both must be ascending in x; a vertical section is followed from its first end to its last."""
        pick = min if lowest else max
        left = max(first.start_point.x, second.start_point.x)
        right = min(first.end_point.x, second.end_point.x)
        xs = sorted({p.x for p in first.points + second.points if left <= p.x <= right} | {left, right})
        points = []

        def add(x, y):
            point = Point(x, y)
            if not points or not _close_points(points[-1], point):
                points.append(point)

        for i, x in enumerate(xs):
            below = pick(_profile_y(first, x, last=False), _profile_y(second, x, last=False))
            above = pick(_profile_y(first, x, last=True), _profile_y(second, x, last=True))
            add(x, below)
            add(x, above)
            if i + 1 < len(xs):
                # A crossing between two neighbouring x values.
                x2 = xs[i + 1]
                d1 = _profile_y(first, x, last=True) - _profile_y(second, x, last=True)
                d2 = _profile_y(first, x2, last=False) - _profile_y(second, x2, last=False)
                if d1 * d2 < 0:
                    xc = x + (x2 - x) * d1 / (d1 - d2)
                    add(xc, _profile_y(first, xc, last=False))
        return cls(points)


_TOLERANCE = 1e-9


def _close_points(a: Point, b: Point) -> bool:
    return math.isclose(a.x, b.x, rel_tol=0, abs_tol=_TOLERANCE) and math.isclose(a.y, b.y, rel_tol=0,
                                                                                  abs_tol=_TOLERANCE)


def _distance_to_segment(p: Point, a: Point, b: Point) -> float:
    dx, dy = b.x - a.x, b.y - a.y
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2))
    return math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy))


def _line_distance(p: Point, a: Point, b: Point) -> float:
    """Distance of p to the infinite line through a and b."""
    dx, dy = b.x - a.x, b.y - a.y
    return abs((p.x - a.x) * dy - (p.y - a.y) * dx) / math.hypot(dx, dy)


def _segment_intersections(a: Point, b: Point, c: Point, d: Point) -> list:
    """(position along a-b from 0 to 1, point) of every meeting of the segments a-b and c-d; both
    ends of a shared stretch."""
    rx, ry = b.x - a.x, b.y - a.y
    sx, sy = d.x - c.x, d.y - c.y
    length2 = rx * rx + ry * ry
    denominator = rx * sy - ry * sx
    if abs(denominator) > _TOLERANCE * max(1.0, length2):
        t = ((c.x - a.x) * sy - (c.y - a.y) * sx) / denominator
        u = ((c.x - a.x) * ry - (c.y - a.y) * rx) / denominator
        eps = 1e-12
        if -eps <= t <= 1 + eps and -eps <= u <= 1 + eps:
            t = max(0.0, min(1.0, t))
            return [(t, _snap(Point(a.x + t * rx, a.y + t * ry), (a, b, c, d)))]
        return []
    # Parallel: only a shared stretch counts.
    found = []
    for p in (c, d):
        if _distance_to_segment(p, a, b) <= _TOLERANCE:
            found.append(p)
    for p in (a, b):
        if _distance_to_segment(p, c, d) <= _TOLERANCE:
            found.append(p)
    result = []
    for p in found:
        t = 0.0 if length2 == 0 else ((p.x - a.x) * rx + (p.y - a.y) * ry) / length2
        if not any(_close_points(p, q) for _, q in result):
            result.append((t, Point(p.x, p.y)))
    return result


def _snap(point: Point, candidates) -> Point:
    """An existing point where the computed one lies on it, so that equal points compare equal."""
    for candidate in candidates:
        if _close_points(point, candidate):
            return Point(candidate.x, candidate.y)
    return point


def _profile_y(profile: "Polyline", x: float, last: bool) -> float:
    """The y of an ascending profile at x: at a vertical section its first end, or its last end when ``last``."""
    hits = profile.intersections_with_x_location(x)
    return hits[-1].y if last else hits[0].y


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
