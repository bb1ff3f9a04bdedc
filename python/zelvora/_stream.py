"""A joined plist:// stream as a raw binary file object."""

import ctypes
import io
import json
import math
import os
import threading
import weakref
from dataclasses import dataclass
from typing import Callable, Optional, Union

from . import _library
from ._errors import Loss, StreamError
from ._library import lib


@dataclass(frozen=True)
class PartQuestion:
    """What a part_location question is about."""

    tag: str  # the playlist's tag
    reason: str  # "OPEN", "NEXT", "GAP", "SEEK", "RECONNECT" or "ERROR"
    part_index: int
    part_count: int
    location: str  # the part's location now


@dataclass(frozen=True)
class Stats:
    """What a host shows while it plays (zelvora_stats_info)."""

    part_index: int
    part_count: int
    bytes_read: int
    bytes_ahead: int
    buffering_percent: int
    reconnects: int
    location_refreshes: int


Answer = Optional[Union[str, bytes, os.PathLike]]


def _text(raw):
    return raw.decode("utf-8", "surrogateescape") if raw is not None else ""


def _c_string(value, what):
    data = os.fsencode(value)
    if b"\0" in data:
        raise ValueError("zelvora: %s holds a NUL byte" % what)
    return data


class Stream(io.RawIOBase):
    """The joined Matroska stream of a plist:// URL, read as it is made.

    seek() from the start or the position works at any time; from the end
    once the length is known, which is also when seekable() turns True. One thread at a time reads, seeks and closes; cancel() may come from any
    thread at any time (also from part_location). close() from another thread
    cancels the call in progress and waits for it."""

    def __init__(self, url, part_location=None, network_timeout=None, user_agent=None):
        super().__init__()
        self._handle = None
        self._handle_lock = threading.Lock()  # cancel against close
        self._call_lock = threading.Lock()  # one C call at a time, close waits for it
        self._callback_thread = None
        self._callback_error = None
        self._callback = None
        options = _library.Options()
        options.struct_size = ctypes.sizeof(options)
        if part_location is not None:
            if not callable(part_location):
                raise TypeError("zelvora: part_location must be callable")
            self._part_location = part_location
            # Kept for the stream's life: the library calls it until close.
            # It holds the stream weakly, so that a stream nobody closed is
            # still freed (and closed) as soon as it is unreachable.
            stream = weakref.ref(self)

            def answer(user, question, location, size):
                target = stream()
                return target._answer(user, question, location, size) if target is not None else 0

            self._callback = _library.LOCATION_FN(answer)
            options.part_location = self._callback
        if network_timeout is not None:
            seconds = math.ceil(network_timeout)
            if not 0 < seconds <= 0xFFFFFFFF:
                raise ValueError("zelvora: network_timeout must be a positive number of seconds")
            options.network_timeout_s = seconds
        if user_agent is not None:
            self._user_agent = _c_string(user_agent, "user_agent")
            options.user_agent = self._user_agent
        self._options = options
        encoded = _c_string(url, "the URL")
        handle = lib.zelvora_new()
        if not handle:
            raise MemoryError("zelvora: no memory for a stream")
        self._handle = handle
        status = lib.zelvora_open(handle, encoded, ctypes.byref(options))
        if status != 0:
            error = self._error(status)
            self._release()
            raise error

    # The part-location callback, on a library thread.
    def _answer(self, _user, question, location, size):
        self._callback_thread = threading.get_ident()
        try:
            q = question.contents
            answer = self._part_location(
                PartQuestion(
                    tag=_text(q.tag),
                    reason=_text(q.reason),
                    part_index=q.part_index,
                    part_count=q.part_count,
                    location=_text(q.location),
                )
            )
            if answer is None:
                return 0
            data = _c_string(answer, "the part_location answer")
            if len(data) >= size:
                raise ValueError("zelvora: the part_location answer is longer than %d bytes" % (size - 1))
            ctypes.memmove(location, data + b"\0", len(data) + 1)
            return 1
        except BaseException as e:  # raised by the call that waits for the stream
            if self._callback_error is None:
                self._callback_error = e
            lib.zelvora_cancel(self._handle)
            return 0
        finally:
            self._callback_thread = None

    def _error(self, status):
        """The exception for a negative status: the part_location callback's
        own exception when it stopped the stream, else a StreamError with the
        loss record when there is one."""
        if status == _library.ERR_CANCELED and self._callback_error is not None:
            return self._callback_error
        loss = self.loss if status != _library.ERR_CANCELED else None
        if loss is not None and loss.status != status:
            loss = None
        return StreamError(status, loss)

    def _call(self, function, *args):
        if self._callback_thread == threading.get_ident():
            raise RuntimeError("zelvora: part_location may call only cancel() of its stream")
        with self._call_lock:
            if self._handle is None:
                raise ValueError("I/O operation on closed stream")
            return function(self._handle, *args)

    # io.RawIOBase
    def readable(self):
        return True

    def seekable(self):
        # Seeks from the start or the position work at any time; one from
        # the end only once the length is known. Answering True before that
        # would invite a SEEK_END that must fail (FFmpeg's readers, PyAV's
        # among them, ask for the size that way and take the failure as
        # the file's).
        return self.length is not None

    def readinto(self, buffer):
        view = memoryview(buffer).cast("B")
        if len(view) == 0:
            return 0
        target = (ctypes.c_char * len(view)).from_buffer(view)
        n = self._call(lib.zelvora_read, target, len(view))
        # The caller may resize its buffer again.
        del target
        view.release()
        if n < 0:
            raise self._error(n)
        return n

    def readall(self):
        # Every good byte before a failure is returned; the next read raises
        # it (a loss, a cancel and a failed part_location stay until a seek).
        chunks = []
        while True:
            try:
                chunk = self.read(1 << 16)
            except Exception:
                if chunks:
                    break
                raise
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)

    def seek(self, offset, whence=io.SEEK_SET):
        position = self._call(lib.zelvora_seek, offset, whence)
        if position < 0:
            raise self._error(position)
        self._callback_error = None  # a seek re-armed the stream
        return position

    def tell(self):
        return self.seek(0, io.SEEK_CUR)

    def close(self):
        if self._handle is not None and self._callback_thread == threading.get_ident():
            raise RuntimeError("zelvora: part_location may call only cancel() of its stream")
        # A call in progress on another thread returns cancelled first.
        self.cancel()
        with self._call_lock:
            self._release()
        super().close()

    def _release(self):
        with self._handle_lock:
            handle, self._handle = self._handle, None
        if handle is not None:
            lib.zelvora_close(handle)  # no callback runs after it returns

    # The C API's own calls.
    def cancel(self):
        """Stops the call in progress and every later read (StreamError with
        ERR_CANCELED) until a seek or seek_time. Any thread, any time."""
        with self._handle_lock:
            if self._handle is not None:
                lib.zelvora_cancel(self._handle)

    def seek_time(self, seconds):
        """The next read starts the stream again at the keyframe at or before
        seconds."""
        status = self._call(lib.zelvora_seek_time, float(seconds))
        if status != 0:
            raise self._error(status)
        self._callback_error = None

    @property
    def duration(self):
        """Seconds, or None while unknown."""
        seconds = self._call(lib.zelvora_duration)
        return seconds if seconds >= 0 else None

    @property
    def length(self):
        """The joined stream's exact length in bytes, or None while unknown."""
        n = self._call(lib.zelvora_length)
        return n if n >= 0 else None

    @property
    def loss(self):
        """The first loss since the open or the last restart, or why the open
        was refused, as a Loss; None when nothing was lost."""
        info = _library.LossInfo()
        info.struct_size = ctypes.sizeof(info)
        if self._call(lib.zelvora_loss, ctypes.byref(info)) != 1:
            return None
        return Loss.from_info(info)

    @property
    def seam_report(self):
        """The seam report, parsed from its JSON; None when there is none."""
        size = self._call(lib.zelvora_seam_report, None, 0)
        while True:
            buffer = ctypes.create_string_buffer(size + 1)
            n = self._call(lib.zelvora_seam_report, buffer, len(buffer))
            if n < len(buffer):  # the whole text fitted
                break
            size = n
        return json.loads(buffer.value.decode("utf-8")) if n else None

    @property
    def stats(self):
        info = _library.StatsInfo()
        info.struct_size = ctypes.sizeof(info)
        status = self._call(lib.zelvora_stats, ctypes.byref(info))
        if status != 0:
            raise self._error(status)
        return Stats(
            part_index=info.part_index,
            part_count=info.part_count,
            bytes_read=info.bytes_read,
            bytes_ahead=info.bytes_ahead,
            buffering_percent=info.buffering_percent,
            reconnects=info.reconnects,
            location_refreshes=info.location_refreshes,
        )


def open(
    url: Union[str, bytes],
    part_location: Optional[Callable[[PartQuestion], Answer]] = None,
    network_timeout: Optional[float] = None,
    user_agent: Optional[str] = None,
) -> Stream:
    """Opens a plist:// URL. part_location answers the playlist's location
    questions with a new location (str or bytes) or None to keep the old one;
    it runs on a library thread. network_timeout is in seconds (rounded up);
    user_agent is the default for playlists that name none. A refused open
    raises StreamError with the record of why."""
    return Stream(url, part_location, network_timeout, user_agent)
