#!/usr/bin/python3
"""A mail sink for the tests: an SMTP server on loopback (Debian's aiosmtpd)
that writes each message it accepts to a folder, one file each, named in the
order they came.

While the file STALL exists in the folder, the sink takes a message's data
and then gives no answer (as a relay that hangs after accepting), and writes
a file stalled-N so that a test sees it got that far. It prints
"listening PORT" once it serves."""

import argparse
import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class FolderHandler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.stalls = 0

    async def handle_DATA(self, server, session, envelope):
        stall_flag = os.path.join(self.folder, "STALL")
        if os.path.exists(stall_flag):
            self.stalls += 1
            open(os.path.join(self.folder, "stalled-%d" % self.stalls), "w").close()
            while os.path.exists(stall_flag):
                await asyncio.sleep(0.05)
            # The client is long gone by now: its mail counts as not taken.
            return "451 stalled"
        self.count += 1
        name = os.path.join(self.folder, "%06d.eml" % self.count)
        with open(name + ".part", "wb") as out:
            out.write(b"X-Envelope-From: %s\r\n" % envelope.mail_from.encode())
            for rcpt in envelope.rcpt_tos:
                out.write(b"X-Envelope-To: %s\r\n" % rcpt.encode())
            out.write(envelope.original_content)
        os.rename(name + ".part", name)
        return "250 OK"


async def serve(args):
    handler = FolderHandler(args.dir)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="sink.test", decode_data=False),
        host="127.0.0.1", port=args.port)
    port = server.sockets[0].getsockname()[1]
    print("listening %d" % port, flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", required=True)
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
