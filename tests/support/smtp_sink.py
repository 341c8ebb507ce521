#!/usr/bin/env python3
"""A loopback SMTP sink for the tests, on Debian's aiosmtpd.

Modes:
  starttls  plain greeting, STARTTLS offered and required, AUTH only after it
  tls       TLS from the first byte (as on port 465), AUTH required
  plain     no TLS at all; AUTH offered in the clear (a client must refuse it)

Every event is appended to the --out file as one JSON line, written before the
server answers the command that caused it:
  {"event": "connect"}
  {"event": "auth", "mechanism": "...", "user": "...", "ok": true|false}
  {"event": "mail", "from": "...", "rcpt": ["..."], "data_b64": "..."}

Prints "PORT <n>" on stdout once it listens on 127.0.0.1 (port 0 lets the
system choose), then runs until it is terminated.
"""
import argparse
import asyncio
import base64
import json
import logging
import signal
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, path):
        self.path = path

    def write(self, record):
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
            f.flush()


class Handler:
    def __init__(self, recorder):
        self.recorder = recorder

    async def handle_DATA(self, server, session, envelope):
        self.recorder.write({
            "event": "mail",
            "from": envelope.mail_from,
            "rcpt": list(envelope.rcpt_tos),
            "data_b64": base64.b64encode(envelope.original_content or b"").decode("ascii"),
        })
        return "250 OK"


def make_authenticator(recorder, user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = False
        login = ""
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login.decode("utf-8", "replace")
            ok = auth_data.login == user.encode() and auth_data.password == password.encode()
        recorder.write({"event": "auth", "mechanism": mechanism, "user": login, "ok": ok})
        return AuthResult(success=ok, handled=False)
    return authenticate


class RecordingSMTP(SMTP):
    def __init__(self, *args, recorder, **kwargs):
        super().__init__(*args, **kwargs)
        self.recorder = recorder
        self.counted = False

    def connection_made(self, transport):
        # Called again on the STARTTLS upgrade: one connection, one record.
        if not self.counted:
            self.counted = True
            self.recorder.write({"event": "connect"})
        super().connection_made(transport)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["starttls", "tls", "plain"], required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--port", type=int, default=0)
    a = p.parse_args()
    # The plain mode offers AUTH without TLS on purpose; aiosmtpd's warnings
    # about that (and its own deprecations) are noise in the test output.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    recorder = Recorder(a.out)
    tls = None
    if a.mode != "plain":
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.minimum_version = ssl.TLSVersion.TLSv1_2
        tls.load_cert_chain(a.cert, a.key)

    def factory():
        kwargs = dict(
            recorder=recorder,
            hostname="sink.mail.test",
            decode_data=False,
            enable_SMTPUTF8=True,
            authenticator=make_authenticator(recorder, a.user, a.password),
            auth_required=True,
        )
        if a.mode == "starttls":
            kwargs.update(tls_context=tls, require_starttls=True, auth_require_tls=True)
        else:
            # Implicit TLS is already encrypted; plain offers AUTH in the clear
            # on purpose, so that a client which would use it is caught.
            kwargs.update(auth_require_tls=False)
        return RecordingSMTP(Handler(recorder), **kwargs)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(factory, host="127.0.0.1", port=a.port, ssl=tls if a.mode == "tls" else None))
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
