"""Third-party packages that korvel's modules take through the package: the installed trimesh."""

import trimesh

__all__ = ["trimesh"]
