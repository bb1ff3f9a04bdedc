#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that delays everything by a fixed one-way time.

Usage: delay-proxy.py LISTEN_PORT TARGET_PORT ONE_WAY_MS

Models the latency of a real link in front of a loopback server: a new
connection costs one round trip before its first byte (the handshake), and
every chunk of data arrives ONE_WAY_MS after it was sent, in order, in both
directions. Bandwidth is left to the server (nginx pacing). Prints "ready"
once it listens.
"""
import asyncio
import sys
import time


async def relay(reader, writer, delay):
    """Copies reader to writer, each chunk delayed by `delay` seconds."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            pause = due - time.monotonic()
            if pause > 0:
                await asyncio.sleep(pause)
            if data is None:
                writer.close()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(deliver())
    try:
        while data := await reader.read(256 * 1024):
            await queue.put((time.monotonic() + delay, data))
    except ConnectionError:
        pass
    await queue.put((time.monotonic() + delay, None))
    try:
        await sender
    except ConnectionError:
        pass


async def main(listen_port, target_port, delay):
    async def accept(client_reader, client_writer):
        await asyncio.sleep(2 * delay)  # the handshake's round trip
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(relay(client_reader, server_writer, delay),
                             relay(server_reader, client_writer, delay),
                             return_exceptions=True)

    server = await asyncio.start_server(accept, "127.0.0.1", listen_port)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000.0))
