"""libzelvora's C API (zelvora/stream.h) as ctypes declarations.

The structs mirror the header field for field; they only ever grow at their
end, and struct_size tells the library which fields this binding knows.
"""

import ctypes
import os

# Statuses: the loss and refusal statuses, then those of the API itself.
ERR_PLAYLIST = -1
ERR_NOT_FOUND = -2
ERR_ACCESS = -3
ERR_NOT_A_FILE = -4
ERR_READ_FAULT = -5
ERR_ENDED_EARLY = -6
ERR_NOT_MEDIA = -7
ERR_CODEC = -8
ERR_HTTP = -9
ERR_NET_TIMEOUT = -10
ERR_NET_CONNECT = -11
ERR_NET_BROKEN = -12
ERR_NET_RESUME = -13
ERR_FAILED = -14
ERR_CANCELED = -15
ERR_INVALID = -16
ERR_UNSUPPORTED = -17
ERR_NOMEM = -18

# The library's own minimum for the buffer a part_location answer goes to.
LOCATION_SIZE_MIN = 2048

# The library's name as the dynamic loader knows it (soname version 1).
_SONAME = "libzelvora.so.1"
LIBRARY_ENV = "ZELVORA_LIBRARY"


class PartQuestion(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("tag", ctypes.c_char_p),
        ("reason", ctypes.c_char_p),
        ("part_index", ctypes.c_uint32),
        ("part_count", ctypes.c_uint32),
        ("location", ctypes.c_char_p),
    ]


# int (*)(void *user, const zelvora_part_question *, char *location, size_t size)
LOCATION_FN = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(PartQuestion), ctypes.c_void_p, ctypes.c_size_t
)


class Options(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("part_location", LOCATION_FN),
        ("user", ctypes.c_void_p),
        ("network_timeout_s", ctypes.c_uint32),
        ("user_agent", ctypes.c_char_p),
    ]


class LossInfo(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("status", ctypes.c_int),
        ("http_status", ctypes.c_int),
        ("part_index", ctypes.c_int32),
        ("part_count", ctypes.c_uint32),
        ("playlist_line", ctypes.c_uint32),
        ("bytes_reached", ctypes.c_uint64),
        ("part_size", ctypes.c_uint64),
        ("reason", ctypes.c_char * 512),
        ("location", ctypes.c_char * 4096),
    ]


class StatsInfo(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("part_index", ctypes.c_uint32),
        ("part_count", ctypes.c_uint32),
        ("bytes_read", ctypes.c_uint64),
        ("bytes_ahead", ctypes.c_uint64),
        ("buffering_percent", ctypes.c_uint32),
        ("reconnects", ctypes.c_uint32),
        ("location_refreshes", ctypes.c_uint32),
    ]


_STREAM = ctypes.c_void_p  # zelvora_stream *, opaque

_PROTOTYPES = {
    "zelvora_new": (_STREAM, []),
    "zelvora_open": (ctypes.c_int, [_STREAM, ctypes.c_char_p, ctypes.POINTER(Options)]),
    "zelvora_read": (ctypes.c_int64, [_STREAM, ctypes.c_void_p, ctypes.c_size_t]),
    "zelvora_seek": (ctypes.c_int64, [_STREAM, ctypes.c_int64, ctypes.c_int]),
    "zelvora_seek_time": (ctypes.c_int, [_STREAM, ctypes.c_double]),
    "zelvora_duration": (ctypes.c_double, [_STREAM]),
    "zelvora_length": (ctypes.c_int64, [_STREAM]),
    "zelvora_cancel": (None, [_STREAM]),
    "zelvora_loss": (ctypes.c_int, [_STREAM, ctypes.POINTER(LossInfo)]),
    "zelvora_seam_report": (ctypes.c_size_t, [_STREAM, ctypes.c_char_p, ctypes.c_size_t]),
    "zelvora_stats": (ctypes.c_int, [_STREAM, ctypes.POINTER(StatsInfo)]),
    "zelvora_close": (None, [_STREAM]),
    "zelvora_strerror": (ctypes.c_char_p, [ctypes.c_int]),
    "zelvora_version": (ctypes.c_char_p, []),
}


def library_path():
    """Where libzelvora is loaded from: $ZELVORA_LIBRARY, else the library of
    the install this package belongs to, else the dynamic loader's search."""
    env = os.environ.get(LIBRARY_ENV)
    if env:
        return env
    try:
        from ._install import LIBRARY_FROM_PACKAGE
    except ImportError:  # a source tree: not installed beside a library
        return _SONAME
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_FROM_PACKAGE))


def _load():
    path = library_path()
    try:
        # CDLL releases the GIL around every call: a read that waits on the
        # network lets other threads run (and cancel it).
        lib = ctypes.CDLL(path)
    except OSError as e:
        raise ImportError(
            "zelvora: cannot load %s (%s); set %s to the path of libzelvora.so" % (path, e, LIBRARY_ENV)
        ) from e
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib, path


lib, loaded_path = _load()


def strerror(status):
    return lib.zelvora_strerror(status).decode("utf-8", "replace")
