#!/usr/bin/python3
"""A mail sink for the tests: an SMTP server on loopback (Debian's aiosmtpd)
that writes each message it accepts to a folder, one file each, named in the
order they came.

While the file STALL exists in the folder, the sink takes a message's data
and then gives no answer (as a relay that hangs after accepting), and writes
a file stalled-N so that a test sees it got that far. It prints
"listening PORT" once it serves.

With --cert and --key it offers STARTTLS (--tls: TLS from the start
instead); with --login USER:PASSWORD it takes mail only after that login
(over STARTTLS when it has a certificate, in the clear when it has none). Each message's file then says who logged in."""

import argparse
import asyncio
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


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
            if session.auth_data is not None:
                out.write(b"X-Sink-Login: %s\r\n" % session.auth_data.login)
            out.write(b"X-Envelope-From: %s\r\n" % envelope.mail_from.encode())
            for rcpt in envelope.rcpt_tos:
                out.write(b"X-Envelope-To: %s\r\n" % rcpt.encode())
            out.write(envelope.original_content)
        os.rename(name + ".part", name)
        return "250 OK"


def checker(expected):
    user, _, password = expected.partition(":")

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, auth_data=auth_data)
    return authenticate


async def serve(args):
    handler = FolderHandler(args.dir)
    loop = asyncio.get_running_loop()
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    options = dict(hostname="sink.test", decode_data=False)
    if args.login:
        # On a TLS socket (--tls) aiosmtpd does not see the TLS it asks for;
        # without a certificate the sink is a careless relay that takes a
        # password in the clear (which the server must never send it).
        options.update(authenticator=checker(args.login), auth_required=True,
                       auth_require_tls=bool(args.cert) and not args.tls)
    if context and not args.tls:
        options.update(tls_context=context)
    server = await loop.create_server(
        lambda: SMTP(handler, **options), host="127.0.0.1", port=args.port,
        ssl=context if args.tls else None)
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
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--login")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
