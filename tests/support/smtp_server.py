"""A real SMTP server on 127.0.0.1 for the tests, built on aiosmtpd.

Prints "READY <port>" once it listens and runs until its standard input closes, so it never
outlives the test that started it. Each accepted message is written to OUTDIR as N.eml with
N.json beside it holding the envelope.

Behaviour by address and option:
  MAIL FROM blocked@...      -> 553 5.7.1 sender refused
  RCPT TO unknown@...        -> 550 5.1.1 no such user
  --auth USER:PASSWORD       -> AUTH required; other credentials get 535 (without it, no AUTH)
  --tls starttls|smtps       -> STARTTLS required, or TLS from the first byte (needs --cert/--key)
  --greeting-421             -> every connection is greeted with 421 and closed
  --stall                    -> the reply to the message's final dot never comes
  --drop                     -> the connection is dropped once the message has arrived
"""
import argparse
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.startswith("blocked@"):
            return "553 5.7.1 sender refused"
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("unknown@"):
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.stall:
            await asyncio.sleep(3600)
        if self.args.drop:
            server.transport.abort()
            return "250 dropped"
        self.count += 1
        base = os.path.join(self.args.outdir, str(self.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        return "250 OK queued"


def authenticator(expected):
    def check(server, session, envelope, mechanism, auth_data):
        given = auth_data.login.decode() + ":" + auth_data.password.decode()
        return AuthResult(success=given == expected, handled=False)

    return check


async def greet_421(reader, writer):
    writer.write(b"421 4.3.2 service not available\r\n")
    await writer.drain()
    writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--outdir", required=True)
    parser.add_argument("--tls", choices=["none", "starttls", "smtps"], default="none")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth")
    parser.add_argument("--greeting-421", action="store_true")
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--drop", action="store_true")
    args = parser.parse_args()

    loop = asyncio.get_running_loop()
    if args.greeting_421:
        server = await asyncio.start_server(greet_421, "127.0.0.1", 0)
    else:
        context = None
        if args.tls != "none":
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(args.cert, args.key)
        options = {"hostname": "smtp.test", "require_starttls": args.tls == "starttls"}
        if args.tls == "starttls":
            options["tls_context"] = context
        if not args.auth:
            options["auth_exclude_mechanism"] = ["LOGIN", "PLAIN"]
        else:
            options["auth_required"] = True
            options["authenticator"] = authenticator(args.auth)
            options["auth_require_tls"] = args.tls != "none"
        handler = Handler(args)
        server = await loop.create_server(
            lambda: SMTP(handler, **options),
            "127.0.0.1",
            0,
            ssl=context if args.tls == "smtps" else None,
        )
    port = server.sockets[0].getsockname()[1]
    print("READY", port, flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
