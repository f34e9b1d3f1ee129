"""Decodes one received message with Python's email package and prints it as JSON.

This is the independent reader the mail tests compare our messages against.
"""
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
message = email.message_from_bytes(raw, policy=email.policy.default)
body = message.get_content()
print(json.dumps({
    "subject": str(message["subject"]),
    "from": str(message["from"]),
    "to": str(message["to"]),
    "cc": str(message["cc"] or ""),
    "date": str(message["date"]),
    "message_id": str(message["message-id"]),
    "content_type": message.get_content_type(),
    "charset": message.get_content_charset(),
    # get_content() turns line breaks into \n; the raw body's CR LF is checked by the caller.
    "body": body,
    "defects": [type(d).__name__ for d in message.defects],
    "max_line": max(len(line) for line in raw.split(b"\r\n")),
    "bare_cr_or_lf": raw.replace(b"\r\n", b"").count(b"\r") + raw.replace(b"\r\n", b"").count(b"\n"),
}, ensure_ascii=False))
