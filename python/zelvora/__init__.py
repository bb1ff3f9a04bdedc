"""Read the joined Matroska stream of a plist:// URL from Python.

    import zelvora
    with zelvora.open("plist:///home/me/videos/show.plist") as stream:
        data = stream.read()

A thin binding (ctypes) over libzelvora's C API, zelvora/stream.h: the
stream is an io.RawIOBase (read, readinto, seek, tell) with seek_time,
duration, length, seam_report, loss, stats and cancel. libzelvora is loaded
from $ZELVORA_LIBRARY, else from the install this package belongs to, else
by the dynamic loader's search.
"""

from ._errors import Loss, StreamError
from ._library import (
    ERR_ACCESS,
    ERR_CANCELED,
    ERR_CODEC,
    ERR_ENDED_EARLY,
    ERR_FAILED,
    ERR_HTTP,
    ERR_INVALID,
    ERR_NET_BROKEN,
    ERR_NET_CONNECT,
    ERR_NET_RESUME,
    ERR_NET_TIMEOUT,
    ERR_NOMEM,
    ERR_NOT_A_FILE,
    ERR_NOT_FOUND,
    ERR_NOT_MEDIA,
    ERR_PLAYLIST,
    ERR_READ_FAULT,
    ERR_UNSUPPORTED,
    loaded_path as library_path,
    strerror,
)
from ._library import lib as _lib
from ._stream import PartQuestion, Stats, Stream, open

version = _lib.zelvora_version().decode("ascii")

__all__ = [
    "Loss",
    "PartQuestion",
    "Stats",
    "Stream",
    "StreamError",
    "open",
    "strerror",
    "version",
    "library_path",
] + [name for name in dir() if name.startswith("ERR_")]
