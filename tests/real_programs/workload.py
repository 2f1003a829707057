"""Threads, extension modules, sockets, a foreign callback, a timer signal and a child process."""
import asyncio
import concurrent.futures
import ctypes
import decimal
import hashlib
import json
import lzma
import math
import signal
import socket
import subprocess
import zlib


def digest(part):
    return hashlib.sha256(zlib.compress(part) + lzma.compress(part, preset=1)).hexdigest()[:16]


async def echo():
    near, far = socket.socketpair()
    reader, writer = await asyncio.open_connection(sock=near)
    far.sendall(b"through a socket\n")
    print(await reader.readline())
    writer.close()


# Before the threads: qemu-i386 returns from a handler with the thread-local storage of the newest thread.
signal.signal(signal.SIGALRM, signal.default_int_handler)
try:
    signal.setitimer(signal.ITIMER_REAL, 0.02)
    while True:
        pass
except KeyboardInterrupt:
    print("timer")

with open("text", "rb") as text:
    parts = [text.read(100000) for _ in range(8)]
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    print(json.dumps(list(pool.map(digest, parts))))

print(decimal.Decimal(2).sqrt(), pow(3, 10**30, 10**40 + 121), f"{math.fsum(map(math.sin, range(9999))):.9f}")
asyncio.run(echo())

numbers = (ctypes.c_int * 5)(5, 1, 4, 2, 3)
pointer = ctypes.POINTER(ctypes.c_int)
compare = ctypes.CFUNCTYPE(ctypes.c_int, pointer, pointer)(lambda a, b: a[0] - b[0])
ctypes.CDLL(None).qsort(numbers, len(numbers), ctypes.sizeof(ctypes.c_int), compare)
print(list(numbers))

print(subprocess.check_output(["echo", "child"]))
