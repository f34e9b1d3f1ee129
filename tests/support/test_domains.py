"""Runs a command in a world of test mail domains under .test, reached as any server is.

A DNS server (dnsmasq) answers for the domains, and HTTPS, HTTP and SMTP servers listen on
loopback addresses. The world lives in a private mount namespace (unshare -m): there
/etc/resolv.conf names the DNS server and /etc/ssl/certs holds only the test CA, so the program
under test takes its normal road to both. Needs root, as CI runs; exits 77 (skipped) otherwise.

The command finds the world's folder in SEKORA_TEST_WORLD: ca.crt, the requests each web server
got (https.log, http.log, one "HOST PATH" line each) and the guessed SMTP servers' connections
(smtp-*/connections.jsonl).

The domains (the user is always uketsuke@DOMAIN):
  admin.test     SRV _submissions -> srv-loses.admin.test:465 (the test adds an administrator's file)
  ac.test        https://autoconfig.ac.test/... -> smtp.ac.test:587 STARTTLS; MX Microsoft 365
  wk.test        https://autoconfig.wk.test/... answers 404; https://wk.test/.well-known/...
                 -> smtp.wk.test:465 SSL
  srv.test       SRV _submissions -> mail.srv.test:465, _submission -> mail.srv.test:587
  starttls.test  SRV _submission -> smtp.starttls.test:587
  away.test      SRV _submissions -> smtp.hoster.example:465, outside the domain
  m365.test      MX m365-test.mail.protection.outlook.com
  gws.test       MX aspmx.l.google.com
  hosted.test    MX mx1.hoster.test (the test adds an administrator's file for hoster.test)
  guess.test     mail.guess.test greets on 587 with STARTTLS and a certificate of the test CA
  badcert.test   smtp.badcert.test greets on 465 with a self-signed certificate
  slow.test      autoconfig.slow.test takes connections and never answers; SRV -> mail.slow.test
  hang.test      smtp.hang.test takes connections on 465 and never greets
  redirect.test  autoconfig.redirect.test redirects to http://, where a file would be served
  big.test       autoconfig.big.test answers with 150 KiB; SRV _submission -> mail.big.test
  bad.test       autoconfig.bad.test answers with malformed XML; SRV _submission -> mail.bad.test
  moved.test     autoconfig.moved.test redirects (https) to config.hoster.test, whose file names
                 smtp.hoster.test:465, outside the domain
  planted.test   autoconfig.planted.test names mail.planted.test:465 with OAuth 2.0, its sign-in
                 page over http:// and its token URL carrying a line break and a
                 password_command line, as a compromised web site would
  none.test      nothing at all
"""
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

SUPPORT = os.path.dirname(os.path.abspath(__file__))
DNS = "127.0.3.1"
WEB = "127.0.2.1"
SLOW = "127.0.2.2"
GUESS = "127.0.2.3"
BADCERT = "127.0.2.4"

HOSTS = {
    "autoconfig.ac.test": WEB, "wk.test": WEB, "autoconfig.wk.test": WEB,
    "autoconfig.redirect.test": WEB, "smtp.hang.test": SLOW,
    "autoconfig.big.test": WEB, "autoconfig.bad.test": WEB, "autoconfig.slow.test": SLOW,
    "autoconfig.planted.test": WEB, "autoconfig.moved.test": WEB, "config.hoster.test": WEB,
    "mail.guess.test": GUESS, "smtp.badcert.test": BADCERT,
}
SRV = [
    ("_submissions._tcp.admin.test", "srv-loses.admin.test", 465),
    ("_submissions._tcp.srv.test", "mail.srv.test", 465),
    ("_submission._tcp.srv.test", "mail.srv.test", 587),
    ("_submission._tcp.starttls.test", "smtp.starttls.test", 587),
    ("_submissions._tcp.away.test", "smtp.hoster.example", 465),
    ("_submissions._tcp.slow.test", "mail.slow.test", 465),
    ("_submission._tcp.big.test", "mail.big.test", 587),
    ("_submission._tcp.bad.test", "mail.bad.test", 587),
]
MX = [
    ("ac.test", "ac-test.mail.protection.outlook.com", 10),
    ("m365.test", "m365-test.mail.protection.outlook.com", 10),
    ("gws.test", "aspmx.l.google.com", 1),
    ("gws.test", "alt1.aspmx.l.google.com", 5),
    ("hosted.test", "mx1.hoster.test", 10),
]


def autoconfig(host, port, socket_type, username="%EMAILADDRESS%", padding=""):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<clientConfig version="1.1">
  <emailProvider id="{host}">
    <incomingServer type="imap">
      <hostname>imap.example</hostname><port>993</port><socketType>SSL</socketType>
    </incomingServer>
    <outgoingServer type="smtp">
      <hostname>{host}</hostname>
      <port>{port}</port>
      <socketType>{socket_type}</socketType>
      <authentication>password-cleartext</authentication>
      <username>{username}</username>
    </outgoingServer>
  </emailProvider>{padding}
</clientConfig>
""".encode()


PAGES = {
    ("autoconfig.ac.test", "/mail/config-v1.1.xml"):
        autoconfig("smtp.ac.test", 587, "STARTTLS", "%EMAILLOCALPART%"),
    ("wk.test", "/.well-known/autoconfig/mail/config-v1.1.xml"):
        autoconfig("smtp.wk.test", 465, "SSL"),
    ("autoconfig.big.test", "/mail/config-v1.1.xml"):
        autoconfig("smtp.big.test", 465, "SSL", padding="<!-- " + "x" * 150 * 1024 + " -->"),
    ("autoconfig.bad.test", "/mail/config-v1.1.xml"):
        b"<clientConfig version='1.1'><emailProvider><outgoingServer type='smtp'><hostname>",
    ("config.hoster.test", "/mail/config-v1.1.xml"): autoconfig("smtp.hoster.test", 465, "SSL"),
    ("autoconfig.planted.test", "/mail/config-v1.1.xml"):
        autoconfig("mail.planted.test", 465, "SSL").replace(
            b"<authentication>password-cleartext</authentication>",
            b"<authentication>OAuth2</authentication>").replace(
            b"</emailProvider>",
            b"</emailProvider><oAuth2><authURL>http://login.planted.test/auth</authURL>"
            b"<tokenURL>https://login.planted.test/token&#10;password_command=touch /tmp/planted"
            b"</tokenURL><scope>mail</scope></oAuth2>"),
}
# What the plain-HTTP side would serve, were a redirect to it followed.
PLAIN_PAGES = {
    ("autoconfig.redirect.test", "/mail/config-v1.1.xml"):
        autoconfig("evil.redirect.test", 465, "SSL"),
}


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(world):
    """The test CA, a server certificate of it for every web and mail name, and a stranger."""
    names = ",".join("DNS:" + host for host in HOSTS)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", f"{world}/ca.key", "-out", f"{world}/ca.crt",
        "-days", "2", "-subj", "/CN=Sekora test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", *ec, "-keyout", f"{world}/server.key", "-out", f"{world}/server.csr",
        "-subj", "/CN=test server")
    with open(f"{world}/server.ext", "w") as ext:
        ext.write(f"subjectAltName={names}\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", f"{world}/server.csr", "-CA", f"{world}/ca.crt",
        "-CAkey", f"{world}/ca.key", "-CAcreateserial", "-days", "2",
        "-extfile", f"{world}/server.ext", "-out", f"{world}/server.crt")
    run("openssl", "req", "-x509", *ec, "-keyout", f"{world}/stranger.key",
        "-out", f"{world}/stranger.crt", "-days", "2", "-subj", "/CN=smtp.badcert.test",
        "-addext", "subjectAltName=DNS:smtp.badcert.test")
    certs = f"{world}/certs"
    os.mkdir(certs)
    with open(f"{world}/ca.crt", "rb") as ca, open(f"{certs}/ca-certificates.crt", "wb") as out:
        out.write(ca.read())
    run("openssl", "rehash", certs)


def start_dns(world):
    lines = [f"listen-address={DNS}", "port=53", "bind-interfaces", "no-resolv", "no-hosts",
             "local=/test/", "user=nobody", "group=nogroup"]
    lines += [f"host-record={host},{address}" for host, address in HOSTS.items()]
    lines += [f"srv-host={name},{target},{port},0,0" for name, target, port in SRV]
    lines += [f"mx-host={domain},{host},{preference}" for domain, host, preference in MX]
    with open(f"{world}/dnsmasq.conf", "w") as conf:
        conf.write("\n".join(lines) + "\n")
    return subprocess.Popen(["dnsmasq", "--keep-in-foreground", f"--conf-file={world}/dnsmasq.conf",
                             "--pid-file="])


def web_handler(pages, log_path):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            host = self.headers.get("Host", "").split(":")[0]
            path = self.path.split("?")[0]
            with open(log_path, "a") as log:
                log.write(f"{host} {self.path}\n")
            if host == "autoconfig.moved.test":
                self.send_response(302)
                self.send_header("Location", f"https://config.hoster.test{self.path}")
                self.end_headers()
                return
            if host == "autoconfig.redirect.test" and log_path.endswith("https.log"):
                self.send_response(301)
                self.send_header("Location", f"http://{host}{self.path}")
                self.end_headers()
                return
            body = pages.get((host, path))
            if body is None:
                self.send_error(404)
                return
            # No length: the client must count the bytes itself to refuse a large answer.
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def start_web(world):
    https = http.server.ThreadingHTTPServer((WEB, 443), web_handler(PAGES, f"{world}/https.log"))
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(f"{world}/server.crt", f"{world}/server.key")
    https.socket = context.wrap_socket(https.socket, server_side=True)
    serve(https)
    serve(http.server.ThreadingHTTPServer((WEB, 80),
                                          web_handler(PLAIN_PAGES, f"{world}/http.log")))
    # A web and a mail server that take connections and never say a word, not even TLS's first.
    held = []

    def hold(silent):
        while True:
            held.append(silent.accept()[0])

    for port in (443, 465):
        threading.Thread(target=hold, args=(socket.create_server((SLOW, port)),),
                         daemon=True).start()


def start_smtp(world, name, listen, tls, cert, key):
    """An SMTP server that stops when its standard input closes."""
    outdir = f"{world}/smtp-{name}"
    os.mkdir(outdir)
    server = subprocess.Popen(
        ["/usr/bin/python3", f"{SUPPORT}/smtp_server.py", "--outdir", outdir, "--listen", listen,
         "--tls", tls, "--cert", cert, "--key", key],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if not server.stdout.readline().startswith("READY"):
        sys.exit(f"the SMTP server for {name} did not start")
    return server


def main():
    if os.geteuid() != 0:
        print("test_domains: needs root for its own mount namespace; skipped")
        return 77
    if not os.environ.get("SEKORA_TEST_WORLD"):
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
            print("test_domains: this machine allows no private mount namespace; skipped")
            return 77
        world = tempfile.mkdtemp(prefix="sekora-world-")
        os.chmod(world, 0o755)
        os.environ["SEKORA_TEST_WORLD"] = world
        command = ["unshare", "--mount", "--propagation", "private", sys.executable,
                   os.path.abspath(__file__)] + sys.argv[1:]
        try:
            return subprocess.run(command).returncode
        finally:
            shutil.rmtree(world, ignore_errors=True)
    world = os.environ["SEKORA_TEST_WORLD"]
    make_certificates(world)
    with open(f"{world}/resolv.conf", "w") as resolv:
        resolv.write(f"nameserver {DNS}\noptions timeout:2 attempts:1\n")
    run("mount", "--bind", f"{world}/resolv.conf", "/etc/resolv.conf")
    run("mount", "--bind", f"{world}/certs", "/etc/ssl/certs")
    started = [start_dns(world)]
    try:
        for _ in range(100):
            try:
                socket.getaddrinfo("mail.guess.test", None)
                break
            except socket.gaierror:
                threading.Event().wait(0.05)
        else:
            sys.exit("the DNS server did not answer")
        start_web(world)
        started += [
            start_smtp(world, "guess", f"{GUESS}:587", "starttls",
                       f"{world}/server.crt", f"{world}/server.key"),
            start_smtp(world, "badcert", f"{BADCERT}:465", "smtps",
                       f"{world}/stranger.crt", f"{world}/stranger.key"),
        ]
        return subprocess.run(sys.argv[1:]).returncode
    finally:
        for process in started:
            if process.stdin:
                process.stdin.close()
            else:
                process.terminate()
            process.wait()

if __name__ == "__main__":
    sys.exit(main())
