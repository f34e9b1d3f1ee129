"""A real SMTP server on 127.0.0.1 for the tests, built on aiosmtpd.

Prints "READY <port>" once it listens and runs until its standard input closes, so it never
outlives the test that started it. Each accepted message is written to OUTDIR as N.eml with
N.json beside it holding the envelope.

Behaviour by address and option:
  MAIL FROM blocked@...      -> 553 5.7.1 sender refused
  RCPT TO unknown@...        -> 550 5.1.1 no such user
  --auth USER:PASSWORD       -> AUTH required; other credentials get 535 (without it, no AUTH);
                                @FILE reads USER:PASSWORD from FILE at each AUTH, so a test can
                                change the password on the server
  --tls starttls|smtps       -> STARTTLS required, or TLS from the first byte (needs --cert/--key)
  --greeting-421             -> every connection is greeted with 421 and closed
  --silent                   -> connections are accepted and never greeted
  --stall                    -> the reply to the message's final dot never comes
  --drop                     -> the connection is dropped once the message has arrived
  --delay SECONDS            -> the reply to the message's final dot comes after SECONDS
  --size N                   -> SIZE N is advertised and a larger SIZE= is refused at MAIL FROM
  --strict-helo              -> a HELO/EHLO name without a dot that is no address literal gets 504
  --xoauth2 USER:TOKEN       -> AUTH required, by XOAUTH2 only, accepting this one token
  --introspect URL#ID:SECRET -> AUTH required, by XOAUTH2 only, accepting a token that the OAuth
                                2.0 server's introspection endpoint URL, asked as client ID with
                                SECRET, reports active for the user named
  --listen HOST:PORT         -> listen there instead of 127.0.0.1 at a free port
  --reply VERB=REPLY         -> VERB (AUTH, MAIL, RCPT or DATA) is answered with REPLY; \\r, \\x1b and
                                \\u202e in REPLY stand for CR, ESC and RLO, to try what a client
                                logs

Every connection's commands (the verb, and the name given with HELO/EHLO) are appended to
OUTDIR/connections.jsonl as one JSON list when the connection ends.
"""
import argparse
import glob
import asyncio
import base64
import ipaddress
import json
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, log as smtp_log
from introspection import token_owner


class CommandLog(logging.Handler):
    """Collects the commands aiosmtpd logs, by peer; credentials are never kept."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.by_peer = {}

    def emit(self, record):
        if record.msg != "%r >> %r":
            return
        peer, line = record.args
        text = line.decode("ascii", "replace") if isinstance(line, bytes) else str(line)
        verb, _, arg = text.partition(" ")
        entry = verb.upper()
        if entry in ("EHLO", "HELO"):
            entry += " " + arg
        self.by_peer.setdefault(peer, []).append(entry)


COMMANDS = CommandLog()


def is_fqdn_or_literal(name):
    if name.startswith("[") and name.endswith("]"):
        inner = name[1:-1]
        if inner.startswith("IPv6:"):
            inner = inner[5:]
        try:
            ipaddress.ip_address(inner)
            return True
        except ValueError:
            return False
    return "." in name


class StrictSMTP(SMTP):
    def __init__(self, *args, outdir, strict_helo, **kwargs):
        super().__init__(*args, **kwargs)
        self.outdir = outdir
        self.strict_helo = strict_helo

    async def smtp_EHLO(self, hostname):
        if self.strict_helo and hostname and not is_fqdn_or_literal(hostname):
            await self.push(f"504 5.5.2 <{hostname}>: Helo command rejected: need fully-qualified hostname")
            return
        await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        if self.strict_helo and hostname and not is_fqdn_or_literal(hostname):
            await self.push(f"504 5.5.2 <{hostname}>: Helo command rejected: need fully-qualified hostname")
            return
        await super().smtp_HELO(hostname)

    async def smtp_AUTH(self, arg):
        reply = self.event_handler.reply("AUTH")
        if not reply:
            await super().smtp_AUTH(arg)
            return
        await self.push(reply)
        if reply.startswith("421"):
            self.transport.close()

    def connection_lost(self, error):
        peer = self.session.peer
        super().connection_lost(error)
        commands = COMMANDS.by_peer.pop(peer, [])
        with open(os.path.join(self.outdir, "connections.jsonl"), "a") as f:
            f.write(json.dumps(commands) + "\n")


class Handler:
    def __init__(self, args):
        self.args = args
        # A server started again on the same folder numbers on after what it already took.
        self.count = len(glob.glob(os.path.join(args.outdir, "*.eml")))

    async def auth_XOAUTH2(self, server, args):
        if not (self.args.xoauth2 or self.args.introspect):
            return AuthResult(success=False, handled=False)
        if len(args) > 1:
            response = base64.b64decode(args[1])
        else:
            response = await server.challenge_auth("")
        if self.args.introspect:
            accepted = await asyncio.get_running_loop().run_in_executor(
                None, token_active, self.args.introspect, response)
        else:
            user, _, token = self.args.xoauth2.partition(":")
            accepted = response == f"user={user}\x01auth=Bearer {token}\x01\x01".encode()
        if not accepted:
            # As Google and Microsoft do: a challenge that says why, which the client answers
            # with an empty line before the refusal.
            await server.challenge_auth(
                json.dumps({"status": "401", "schemes": "bearer", "scope": "smtp"}).encode())
        return AuthResult(success=accepted, handled=False)

    def reply(self, verb):
        for item in self.args.reply:
            name, _, text = item.partition("=")
            if name == verb:
                return (text.replace("\\r", "\r").replace("\\x1b", "\x1b")
                        .replace("\\u202e", "\u202e"))
        return None

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.reply("MAIL"):
            return self.reply("MAIL")
        if address.startswith("blocked@"):
            return "553 5.7.1 sender refused"
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.reply("RCPT"):
            return self.reply("RCPT")
        if address.startswith("unknown@"):
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.stall:
            await asyncio.sleep(3600)
        await asyncio.sleep(self.args.delay)
        if self.reply("DATA"):
            return self.reply("DATA")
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


def token_active(introspection, response):
    """Whether the authorization server says the bearer token is active for the named user."""
    fields = dict(part.split("=", 1) for part in response.decode().split("\x01") if "=" in part)
    token = fields.get("auth", "").removeprefix("Bearer ")
    return token_owner(introspection, token) == fields.get("user")


def authenticator(expected):
    def check(server, session, envelope, mechanism, auth_data):
        given = auth_data.login.decode() + ":" + auth_data.password.decode()
        wanted = expected
        if expected.startswith("@"):
            with open(expected[1:], encoding="utf-8") as f:
                wanted = f.read().strip()
        return AuthResult(success=given == wanted, handled=False)

    return check


async def say_nothing(reader, writer):
    await reader.read()
    writer.close()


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
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--drop", action="store_true")
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--strict-helo", action="store_true")
    parser.add_argument("--reply", action="append", default=[])
    parser.add_argument("--xoauth2")
    parser.add_argument("--introspect")
    parser.add_argument("--listen", default="127.0.0.1:0")
    args = parser.parse_args()
    host, _, listen_port = args.listen.rpartition(":")

    smtp_log.setLevel(logging.INFO)
    smtp_log.addHandler(COMMANDS)
    smtp_log.propagate = False
    loop = asyncio.get_running_loop()
    if args.greeting_421 or args.silent:
        server = await asyncio.start_server(
            greet_421 if args.greeting_421 else say_nothing, host, int(listen_port))
    else:
        context = None
        if args.tls != "none":
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(args.cert, args.key)
        options = {
            "hostname": "smtp.test",
            "require_starttls": args.tls == "starttls",
            "data_size_limit": args.size or 32 * 1024 * 1024,
            "outdir": args.outdir,
            "strict_helo": args.strict_helo,
            # Replies go out as UTF-8, so a test can send what a hostile server would.
            "enable_SMTPUTF8": True,
        }
        if args.tls == "starttls":
            options["tls_context"] = context
        if args.xoauth2 or args.introspect:
            options["auth_exclude_mechanism"] = ["LOGIN", "PLAIN"]
            options["auth_required"] = True
            options["auth_require_tls"] = args.tls != "none"
        elif not args.auth:
            options["auth_exclude_mechanism"] = ["LOGIN", "PLAIN", "XOAUTH2"]
        else:
            options["auth_required"] = True
            options["authenticator"] = authenticator(args.auth)
            options["auth_require_tls"] = args.tls != "none"
        handler = Handler(args)
        server = await loop.create_server(
            lambda: StrictSMTP(handler, **options),
            host,
            int(listen_port),
            ssl=context if args.tls == "smtps" else None,
        )
    port = server.sockets[0].getsockname()[1]
    print("READY", port, flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
