#!/usr/bin/env python3
"""A stand-in for Microsoft Graph's sendMail on 127.0.0.1 over HTTPS, written from Microsoft's
documentation, since the real service cannot run here:

  GET  /v1.0/me                    200 {"mail", "userPrincipalName"} of the token's account
  POST /v1.0/me/sendMail           Content-Type text/plain, the MIME message base64-encoded:
                                   202 with an empty body (the message is kept as N.eml)
  POST /v1.0/users/{id}/sendMail   the same as mailbox {id}, which the account must be allowed
                                   to send as (--shared), else 403 ErrorSendAsDenied

Every answer carries request-id, and client-request-id when the request sent one. Errors have
Graph's body, {"error": {"code", "message", "innerError": {"request-id", "date"}}}. A bearer
token is checked by asking the OAuth 2.0 server's introspection endpoint (--introspect
URL#ID:SECRET) whether it is active, or is one of the fixed --token TOKEN=ACCOUNT: 401
InvalidAuthenticationToken otherwise. A message that is
not base64, or not MIME, is 400 ErrorMimeContentInvalidBase64String / ErrorMimeContentInvalid.

Faults: --faults FILE holds a JSON list; each request takes the first entry whose "path" is part
of its path (empty: any) and removes it from the file, answering with its "status", "code",
"message" and "retry_after" instead; a 2xx "status" is no fault: the request is served as
always, with "body_bytes" bytes of body after its answer (a proxy's or gateway's page). Every request is logged to requests.jsonl in --outdir
(method, path, status, client-request-id, whether a token came).

Prints "READY <port>" once it listens; ends when its standard input closes.
"""

import argparse
import base64
import binascii
import email
import email.policy
import json
import os
import ssl
import sys
import threading
import urllib.parse
import uuid
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from introspection import token_owner

PREFIX = "/v1.0"


class Graph(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=None, extra=None):
        payload = json.dumps(body).encode() if body is not None else b""
        payload += b"x" * self.padding
        self.send_response(status)
        self.send_header("request-id", self.request_id)
        client = self.headers.get("client-request-id")
        if client:
            self.send_header("client-request-id", client)
        if payload:
            self.send_header("Content-Type", "application/json")
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.server.log(self, status)

    def error(self, status, code, message, extra=None):
        date = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
        self.answer(status, {"error": {"code": code, "message": message,
                                       "innerError": {"request-id": self.request_id,
                                                      "date": date}}}, extra)

    def account(self):
        """The account the bearer token was issued to, or None."""
        given = self.headers.get("Authorization", "")
        if not given.startswith("Bearer "):
            return None
        for fixed in self.server.args.token:
            token, _, account = fixed.partition("=")
            if given[7:] == token:
                return account
        if not self.server.args.introspect:
            return None
        return token_owner(self.server.args.introspect, given[7:])

    def handle_request(self, method):
        self.request_id = str(uuid.uuid4())
        length = int(self.headers.get("Content-Length", "0"))
        self.body = self.rfile.read(length) if length else b""
        path = urllib.parse.urlsplit(self.path).path
        fault = self.server.take_fault(path)
        self.padding = 0
        if fault and 200 <= fault["status"] < 300:
            self.padding = fault.get("body_bytes", 0)
            fault = None
        if fault:
            extra = {"Retry-After": str(fault["retry_after"])} if "retry_after" in fault else {}
            return self.error(fault["status"], fault.get("code", ""), fault.get("message", ""),
                              extra)
        self.who = self.account()
        if not self.who:
            return self.error(401, "InvalidAuthenticationToken",
                              "Access token is empty or not valid.")
        if method == "GET" and path == PREFIX + "/me":
            return self.answer(200, {"mail": self.who, "userPrincipalName": self.who})
        if method != "POST" or not path.endswith("/sendMail"):
            return self.error(404, "ResourceNotFound", "Resource not found for the segment.")
        mailbox = path[len(PREFIX):-len("/sendMail")]
        if mailbox.startswith("/users/"):
            wanted = urllib.parse.unquote(mailbox[len("/users/"):]).lower()
            if wanted != self.who.lower() and wanted not in self.server.shared:
                return self.error(403, "ErrorSendAsDenied",
                                  "The user account which was used to submit this request "
                                  "does not have the right to send mail on behalf of the "
                                  "specified sending account.")
        elif mailbox != "/me":
            return self.error(404, "ResourceNotFound", "Resource not found for the segment.")
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "text/plain":
            return self.error(415, "ErrorInvalidContentType", "Unsupported Media Type")
        try:
            mime = base64.b64decode(self.body, validate=True)
        except binascii.Error:
            return self.error(400, "ErrorMimeContentInvalidBase64String",
                              "Invalid base64 string for MIME content.")
        parsed = email.message_from_bytes(mime, policy=email.policy.default)
        if not parsed["From"] or not parsed["To"]:
            return self.error(400, "ErrorMimeContentInvalid", "The MIME content is invalid.")
        self.server.keep(mime)
        self.answer(202)

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")


class Server(ThreadingHTTPServer):
    def __init__(self, args):
        super().__init__(("127.0.0.1", 0), Graph)
        self.args = args
        self.shared = [address.lower() for address in args.shared]
        self.lock = threading.Lock()
        self.count = 0

    def take_fault(self, path):
        if not self.args.faults:
            return None
        with self.lock:
            try:
                with open(self.args.faults, encoding="utf-8") as f:
                    faults = json.load(f)
            except FileNotFoundError:
                return None
            for i, fault in enumerate(faults):
                if fault.get("path", "") in path:
                    del faults[i]
                    with open(self.args.faults, "w", encoding="utf-8") as f:
                        json.dump(faults, f)
                    return fault
        return None

    def keep(self, mime):
        with self.lock:
            self.count += 1
            with open(os.path.join(self.args.outdir, f"{self.count}.eml"), "wb") as f:
                f.write(mime)

    def log(self, handler, status):
        entry = {"method": handler.command, "path": urllib.parse.urlsplit(handler.path).path,
                 "status": status,
                 "client_request_id": handler.headers.get("client-request-id", ""),
                 "bearer": handler.headers.get("Authorization", "").startswith("Bearer ")}
        with self.lock, open(os.path.join(self.args.outdir, "requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--outdir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--introspect")
    parser.add_argument("--token", action="append", default=[])
    parser.add_argument("--shared", action="append", default=[])
    parser.add_argument("--faults")
    args = parser.parse_args()
    server = Server(args)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"READY {server.server_address[1]}", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
