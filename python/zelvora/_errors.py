"""What a stream reports when data was lost, an open was refused or a call failed."""

from dataclasses import dataclass
from typing import Optional

from . import _library


@dataclass(frozen=True)
class Loss:
    """What was lost, or why an open was refused (zelvora_loss_info)."""

    status: int  # a negative ERR_* status
    http_status: int  # the server's status, 0 when none
    part_index: int  # zero-based; -1 when the playlist itself was refused
    part_count: int
    playlist_line: int  # 0 when none
    bytes_reached: int  # bytes of the part read when it was lost
    part_size: int  # 0 when unknown
    reason: str  # one line
    location: str  # the part's location (or the playlist's path)

    @classmethod
    def from_info(cls, info):
        def text(raw):
            return raw.decode("utf-8", "replace")

        return cls(
            status=info.status,
            http_status=info.http_status,
            part_index=info.part_index,
            part_count=info.part_count,
            playlist_line=info.playlist_line,
            bytes_reached=info.bytes_reached,
            part_size=info.part_size,
            reason=text(info.reason),
            location=text(info.location),
        )


class StreamError(OSError):
    """A refused open, a loss (raised once every good byte before it was
    returned), a cancel, or a call the stream refused. status is the C API's
    negative ERR_* status; the loss record's fields are None when the
    failure left none (a cancel, a bad argument)."""

    def __init__(self, status: int, loss: Optional[Loss] = None, message: Optional[str] = None):
        self.status = status
        self.loss = loss
        self.text = _library.strerror(status)
        self.reason = loss.reason if loss else None
        self.part_index = loss.part_index if loss else None
        self.part_count = loss.part_count if loss else None
        self.location = loss.location if loss else None
        self.http_status = loss.http_status if loss else None
        if message is None:
            message = self.text
            if loss:
                where = "the playlist" if loss.part_index < 0 else "part %d of %d" % (loss.part_index + 1, loss.part_count)
                message += ": %s (%s): %s" % (where, loss.location, loss.reason)
        super().__init__(message)
