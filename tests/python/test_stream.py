"""The Python binding over real media, real FFmpeg and the fault server:
the joined bytes, refused opens and losses with their records, seeks by byte
and by time, a cancel from another thread during a stall, the part-location
callback, and PyAV reading the stream as a file."""

import io
import os
import shutil
import threading

import av
import pytest

import zelvora
from conftest import cat, url, write_local, write_network

CLUSTER_ID = bytes.fromhex("1f43b675")


def local_playlist(parts, tmp_path):
    return write_local(str(tmp_path), [path for path, _, _ in parts])


def test_a_complete_playlist_reads_as_zelvora_cat_joins_it(parts, tmp_path):
    playlist = local_playlist(parts, tmp_path)
    expected = cat(playlist, str(tmp_path))
    with zelvora.open(url(playlist)) as stream:
        assert isinstance(stream, io.RawIOBase)
        assert stream.readable() and not stream.writable()
        assert stream.length is None and not stream.seekable()
        assert stream.duration == pytest.approx(sum(seconds for _, _, seconds in parts), abs=0.1)
        assert stream.read() == expected
        assert stream.read(1) == b""
        assert stream.tell() == len(expected)
        assert stream.length == len(expected) and stream.seekable()
        assert stream.loss is None
        report = stream.seam_report
        assert report["parts"] == 3 and [seam["part"] for seam in report["seams"]] == [0, 1, 2]
        assert stream.stats.bytes_read == len(expected)
        # readinto with an odd buffer size, from the start again.
        assert stream.seek(0) == 0
        chunks, buffer = [], bytearray(7001)
        while n := stream.readinto(buffer):
            chunks.append(bytes(buffer[:n]))
        assert b"".join(chunks) == expected
    assert stream.closed
    with pytest.raises(ValueError):
        stream.read(1)


def test_byte_seeks_have_file_semantics(parts, tmp_path):
    playlist = local_playlist(parts, tmp_path)
    expected = cat(playlist, str(tmp_path))
    size = len(expected)
    with zelvora.open(url(playlist)) as stream:
        with pytest.raises(zelvora.StreamError) as refused:
            stream.seek(-10, io.SEEK_END)  # the length is not known yet
        assert refused.value.status == zelvora.ERR_UNSUPPORTED
        cases = [  # offset, whence, the position it lands on
            (100, io.SEEK_SET, 100),
            (size // 2, io.SEEK_SET, size // 2),
            (-5000, io.SEEK_CUR, size // 2 - 5000 + 777),
            (50, io.SEEK_SET, 50),
        ]
        for offset, whence, position in cases:
            assert stream.seek(offset, whence) == position
            assert stream.tell() == position
            assert stream.read(777) == expected[position : position + 777]
        stream.read()
        assert stream.seek(-10, io.SEEK_END) == size - 10
        assert stream.read() == expected[-10:]
        for offset, whence in [(-1, io.SEEK_SET), (size + 1, io.SEEK_SET), (0, 7)]:
            with pytest.raises(zelvora.StreamError) as bad:
                stream.seek(offset, whence)
            assert bad.value.status == zelvora.ERR_INVALID
        assert stream.tell() == size


@pytest.mark.parametrize(
    "case",
    [
        ("no playlist", zelvora.ERR_NOT_FOUND, -1),
        ("not a playlist", zelvora.ERR_PLAYLIST, -1),
        ("a directory", zelvora.ERR_NOT_A_FILE, -1),
    ],
    ids=lambda case: case[0],
)
def test_a_refused_open_raises_with_its_record(tmp_path, case):
    name, status, part_index = case
    playlist = str(tmp_path / "list.plist")
    if name == "not a playlist":
        with open(playlist, "w") as f:
            f.write("NOT A PLAYLIST\n")
    elif name == "a directory":
        os.mkdir(playlist)
    with pytest.raises(zelvora.StreamError) as refused:
        zelvora.open(url(playlist))
    e = refused.value
    assert e.status == status and e.loss.status == status
    assert e.part_index == part_index
    assert e.location == playlist
    assert e.reason and zelvora.strerror(status) in str(e)
    assert isinstance(e, OSError)


def good_prefix(whole, good):
    """The good bytes before a loss are the complete join's first bytes and
    hold at least its header and a cluster."""
    return whole.startswith(good) and good.find(CLUSTER_ID) > 0


def test_a_loss_raises_after_every_good_byte(parts, served, fault_server, tmp_path):
    whole = cat(write_network(str(tmp_path), parts, served, name="whole.plist"), str(tmp_path))
    whole_local = cat(local_playlist(parts, tmp_path), str(tmp_path))
    text = os.path.join(os.environ["ZELVORA_TEST_MEDIA"], "join-text.txt")
    gone = str(tmp_path / "gone.mp4")
    shutil.copy(parts[1][0], gone)
    cases = [  # name, the part 1 it reads, status, http status
        ("the server refuses part 1", fault_server.url("/refused"), zelvora.ERR_HTTP, 404),
        ("part 1 is text", fault_server.url("/text"), zelvora.ERR_NOT_MEDIA, 0),
        ("part 1's file is gone", gone, zelvora.ERR_NOT_FOUND, 0),
    ]
    fault_server.route("/refused", parts[1][0], "status", "404")
    fault_server.route("/text", text)
    for name, part_one, status, http_status in cases:
        if part_one == gone:
            playlist = write_local(str(tmp_path), [parts[0][0], gone, parts[2][0]], name="gone.plist")
        else:
            playlist = write_network(str(tmp_path), parts, [served[0], part_one, served[2]])
        with zelvora.open(url(playlist)) as stream:
            if part_one == gone:
                os.remove(gone)  # local parts are measured at the open
            good = stream.read()  # every good byte, no exception yet
            assert good_prefix(whole_local if part_one == gone else whole, good), name
            with pytest.raises(zelvora.StreamError) as lost:
                stream.read(1)
            e = lost.value
            assert (e.status, e.part_index, e.part_count, e.location) == (status, 1, 3, part_one), name
            assert e.http_status == http_status, name
            assert stream.loss == e.loss
            # Read in small pieces: the same bytes, then the same loss.
            stream.seek(0)
            assert stream.loss is None
            pieces = []
            with pytest.raises(zelvora.StreamError) as again:
                while True:
                    pieces.append(stream.read(4096))
            assert b"".join(pieces) == good and again.value.status == status, name


def test_seek_time_starts_at_the_keyframe_at_or_before_the_time(parts, tmp_path):
    playlist = local_playlist(parts, tmp_path)
    with zelvora.open(url(playlist)) as stream:
        whole = stream.read()
        head = whole[: whole.find(CLUSTER_ID)]
        with av.open(io.BytesIO(whole)) as container:
            frames = [(f.time, f.key_frame) for f in container.decode(video=0)]
        for seconds in [0.0, 1.5, 2.1, 3.0, 5.9]:
            stream.seek_time(seconds)
            rest = stream.read()
            assert rest.startswith(CLUSTER_ID)  # the stream goes on in the same file
            with av.open(io.BytesIO(head + rest)) as container:
                times = [f.time for f in container.decode(video=0)]
            keyframe = max(t for t, key in frames if key and t <= seconds + 1e-6)
            assert times == [t for t, _ in frames if t >= keyframe], seconds
        # No part holds the time: refused, nothing changed.
        position = stream.tell()
        with pytest.raises(zelvora.StreamError) as refused:
            stream.seek_time(1000.0)
        assert refused.value.status == zelvora.ERR_INVALID
        assert stream.tell() == position and stream.read(1) == b""


def stalled_reader(stream):
    """Reads the stream to its end on another thread; outcome gets what the
    last read raised."""
    outcome = {}

    def read():
        try:
            while stream.read(65536):
                pass
        except BaseException as e:  # noqa: B036 (kept for the assertion)
            outcome["error"] = e

    thread = threading.Thread(target=read)
    thread.start()
    return thread, outcome


@pytest.mark.parametrize("stop", ["cancel", "close"])
def test_a_cancel_from_another_thread_ends_a_stall(parts, served, fault_server, tmp_path, stop):
    playlist = write_network(str(tmp_path), parts, served)
    whole = cat(playlist, str(tmp_path))
    # Part 1 stalls for good halfway: only the client's going ends it.
    fault_server.route("/p1", parts[1][0], "stall-at", str(len(parts[1][1]) // 2))
    stream = zelvora.open(url(playlist))
    thread, outcome = stalled_reader(stream)
    assert fault_server.await_stalls("/p1", 1)
    getattr(stream, stop)()
    # The read returned while the server still holds part 1.
    thread.join()
    if stop == "close":
        assert stream.closed
        return
    e = outcome["error"]
    assert isinstance(e, zelvora.StreamError) and e.status == zelvora.ERR_CANCELED
    assert e.part_index is None and stream.loss is None
    with pytest.raises(zelvora.StreamError) as still:
        stream.read(1)
    assert still.value.status == zelvora.ERR_CANCELED
    # A seek re-arms the stream; part 1 is served whole again.
    fault_server.route("/p1", parts[1][0])
    assert stream.seek(1000) == 1000
    assert stream.read() == whole[1000:]
    stream.close()


def test_part_location_answers_a_question(parts, served, fault_server, tmp_path):
    playlist = write_network(str(tmp_path), parts, served, tag="show-7", look_ahead=5)
    whole = cat(write_network(str(tmp_path), parts, served, name="untagged.plist"), str(tmp_path))
    fault_server.route("/moved1", parts[1][0])
    requested = fault_server.count("/p1")  # by zelvora-cat
    asked = []

    def answer(question):
        asked.append(question)
        if question.reason == "NEXT" and question.part_index == 1:
            return fault_server.url("/moved1")
        return None

    with zelvora.open(url(playlist), part_location=answer) as stream:
        assert stream.read() == whole
        assert stream.stats.location_refreshes == 1
    first = asked[0]
    assert (first.tag, first.reason, first.part_index, first.part_count, first.location) == (
        "show-7", "OPEN", 0, 3, served[0])
    assert any(q.reason == "NEXT" and q.part_index == 1 and q.location == served[1] for q in asked)
    assert fault_server.count("/p1") == requested and fault_server.count("/moved1") >= 1


@pytest.mark.parametrize(
    "answer, raised",
    [
        (lambda q: 1 / 0, ZeroDivisionError),
        (lambda q: "x" * 70000, ValueError),  # longer than the library's buffer
        (lambda q: "http://a\0b", ValueError),
        (lambda q: 42, TypeError),
    ],
    ids=["raises", "too long", "NUL byte", "not a location"],
)
def test_a_failing_part_location_stops_the_stream_with_its_exception(
    parts, served, tmp_path, answer, raised
):
    playlist = write_network(str(tmp_path), parts, served, tag="show-7")
    with pytest.raises(raised):
        zelvora.open(url(playlist), part_location=answer)


def test_a_part_location_failing_mid_stream_comes_after_every_good_byte(parts, served, tmp_path):
    playlist = write_network(str(tmp_path), parts, served, tag="show-7", look_ahead=5)
    whole = cat(write_network(str(tmp_path), parts, served, name="untagged.plist"), str(tmp_path))

    def answer(question):
        if question.reason == "NEXT":
            raise KeyError(question.part_index)
        return None

    with zelvora.open(url(playlist), part_location=answer) as stream:
        good = stream.read()
        assert good_prefix(whole, good) and len(good) < len(whole)
        with pytest.raises(KeyError):
            stream.read(1)
        assert stream.loss is None  # the stream was stopped, nothing was lost


def test_pyav_decodes_every_frame_of_the_joined_stream(parts, tmp_path):
    playlist = local_playlist(parts, tmp_path)
    joined = cat(playlist, str(tmp_path))

    def frames(source):
        with av.open(source) as container:
            return [(type(f).__name__, f.pts) for f in container.decode(*container.streams)]

    reference = frames(io.BytesIO(joined))
    assert sum(1 for kind, _ in reference if kind == "VideoFrame") >= 150  # 6 s at 25 fps
    with zelvora.open(url(playlist)) as stream:
        assert frames(stream) == reference
