"""Asks the test OAuth 2.0 server whose an access token is, as the test mail servers do before
they take it (RFC 7662)."""

import base64
import json
import urllib.parse
import urllib.request


def token_owner(introspection, token):
    """The account (sub) of an active token, or None. `introspection` is URL#CLIENT_ID:SECRET."""
    url, _, credentials = introspection.partition("#")
    request = urllib.request.Request(
        url, data=urllib.parse.urlencode({"token": token}).encode(),
        headers={"Authorization": "Basic " + base64.b64encode(credentials.encode()).decode()})
    with urllib.request.urlopen(request, timeout=5) as answer:
        status = json.load(answer)
    return status.get("sub") if status.get("active") is True else None
