"""What the binding's tests share: the test media, zelvora-cat, playlists over
the media, and the project's fault server (tests/python/fault_serve.cpp) as
a child process.

The environment names them (ctest sets it, as does the install test):
ZELVORA_TEST_MEDIA (the build's media folder), ZELVORA_TEST_CAT (zelvora-cat),
ZELVORA_TEST_FAULT_SERVE (the fault server program)."""

import os
import subprocess

import av
import pytest

# Loopback servers are reached directly whatever proxy the environment names.
for _name in ("no_proxy", "NO_PROXY"):
    os.environ[_name] = ",".join(filter(None, [os.environ.get(_name), "127.0.0.1", "localhost"]))

JOIN_PARTS = ["join-part0.mp4", "join-part1.mp4", "join-part2.mp4"]


def _env(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set (ctest sets it)" % name)
    return value


@pytest.fixture(scope="session")
def media():
    return _env("ZELVORA_TEST_MEDIA")


@pytest.fixture(scope="session")
def parts(media):
    """The three join parts: their paths, bytes and durations (seconds)."""
    paths = [os.path.join(media, name) for name in JOIN_PARTS]
    result = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        with av.open(path) as container:
            seconds = container.duration / av.time_base
        result.append((path, data, seconds))
    return result


def write_local(directory, paths, name="local.plist"):
    playlist = os.path.join(directory, name)
    with open(playlist, "w") as f:
        f.write("LOCAL\n" + "".join(path + "\n" for path in paths))
    return playlist


def write_network(directory, parts, urls, tag="", look_ahead=0, name="network.plist"):
    """A network playlist: each part's size and duration, the tag, the
    look-ahead in seconds, no reconnect."""

    def ms(seconds):
        return str(round(seconds * 1000))

    total = sum(seconds for _, _, seconds in parts)
    text = "%s\nNO\nNextUseDuration\n%d\nNo\n64|80\nNULL\n\n\n\n%s\n\n" % (ms(total), look_ahead, tag)
    for (_, data, seconds), url in zip(parts, urls):
        text += "%d|%s\n%s\n" % (len(data), ms(seconds), url)
    playlist = os.path.join(directory, name)
    with open(playlist, "w") as f:
        f.write(text)
    return playlist


def url(playlist):
    return "plist://" + playlist


def cat(playlist, directory):
    """What zelvora-cat makes of a playlist."""
    out = os.path.join(directory, "cat.mkv")
    subprocess.run([_env("ZELVORA_TEST_CAT"), "-o", out, url(playlist)], check=True, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


class FaultServer:
    """The fault server program: routes, stalls that hold until the server
    stops, requests counted per path."""

    def __init__(self, program):
        self._process = subprocess.Popen(
            [program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1
        )
        words = self._process.stdout.readline().split()
        assert words[:1] == ["port"], "the fault server did not start"
        self.port = int(words[1])

    def _command(self, line):
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()
        return self._process.stdout.readline().strip()

    def route(self, path, file, *options):
        answer = self._command(" ".join(["route", path, file, *options]))
        assert answer == "ok", answer

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def await_stalls(self, path, n):
        """True once n stalls of path's answers began (false after 30 s)."""
        return self._command("await-stalls %s %d" % (path, n)) == "ok"

    def count(self, path):
        return int(self._command("count " + path))

    def stop(self):
        if self._process.poll() is None:
            self._process.stdin.close()
            self._process.wait(timeout=60)


@pytest.fixture
def fault_server():
    server = FaultServer(_env("ZELVORA_TEST_FAULT_SERVE"))
    yield server
    server.stop()


@pytest.fixture
def served(fault_server, parts, tmp_path):
    """The join parts on the fault server as /p0, /p1, /p2."""
    urls = []
    for i, (path, _, _) in enumerate(parts):
        fault_server.route("/p%d" % i, path)
        urls.append(fault_server.url("/p%d" % i))
    return urls
