"""The demo PFX the scenario works with, and the facts the page checks replies against.

Python's standard library cannot open a PKCS#12 file, so the openssl command
does the PKCS#12 part; the certificate's serial number, common name and
fingerprint are then read from its DER bytes here. Without the openssl command
the PFX is still served, only without those facts.
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import tempfile

DEMO_PASSWORD = "kovix-demo-1234"
# Serial number of the generated user certificate ("KOVIX" and a tag): a
# known, letter-bearing value makes the serial checks of the scenario exact.
DEMO_SERIAL = "0x4B4F564958DE30"
DEMO_USER_SUBJECT = "/C=TW/O=Kovix Demo/CN=KOVIX DEMO USER/OU=Members"
DEMO_ROOT_SUBJECT = "/C=TW/O=Kovix Demo/CN=Kovix Demo Root CA"

_USER_EXTENSIONS = """basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth, emailProtection
"""


def _run_openssl(args, env_password=None, stdin=None):
    env = dict(os.environ)
    if env_password is not None:
        # The password goes through the environment, never the command line.
        env["KOVIX_DEMO_PW"] = env_password
    return subprocess.run(["openssl", *args], input=stdin, env=env, capture_output=True, check=False)


def openssl_available():
    return shutil.which("openssl") is not None


def make_demo_pfx(folder):
    """Makes a root CA and a user certificate signed by it, and packs the user's
    key, certificate and the root into folder/kovix-demo.pfx. Returns the path,
    or raises RuntimeError with openssl's message."""
    root_key = os.path.join(folder, "root.key")
    root_crt = os.path.join(folder, "root.crt")
    user_key = os.path.join(folder, "user.key")
    user_csr = os.path.join(folder, "user.csr")
    user_crt = os.path.join(folder, "user.crt")
    ext_file = os.path.join(folder, "user.ext")
    pfx_path = os.path.join(folder, "kovix-demo.pfx")
    with open(ext_file, "w", encoding="ascii") as f:
        f.write(_USER_EXTENSIONS)
    steps = [
        (["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", root_key, "-out", root_crt,
          "-subj", DEMO_ROOT_SUBJECT, "-days", "3650", "-set_serial", "1"], None),
        (["req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", user_key, "-out", user_csr,
          "-subj", DEMO_USER_SUBJECT], None),
        # Valid from now on: the store's lookups, seconds later, find it valid.
        (["x509", "-req", "-in", user_csr, "-CA", root_crt, "-CAkey", root_key,
          "-set_serial", DEMO_SERIAL, "-days", "365", "-extfile", ext_file, "-out", user_crt], None),
        (["pkcs12", "-export", "-inkey", user_key, "-in", user_crt, "-certfile", root_crt,
          "-name", "Kovix demo user", "-out", pfx_path, "-passout", "env:KOVIX_DEMO_PW"], DEMO_PASSWORD),
    ]
    for args, password in steps:
        done = _run_openssl(args, env_password=password)
        if done.returncode != 0:
            raise RuntimeError("openssl %s failed: %s" % (args[0], done.stderr.decode(errors="replace").strip()))
    for name in (root_key, user_key, user_csr, ext_file):
        os.remove(name)
    return pfx_path


def _user_certificate_der(pfx_path, password):
    """DER bytes of the PFX's own (key-bearing) certificate, or None."""
    for extra in ([], ["-legacy"]):
        done = _run_openssl(["pkcs12", "-in", pfx_path, "-passin", "env:KOVIX_DEMO_PW", "-nokeys",
                             "-clcerts", *extra], env_password=password)
        if done.returncode == 0 and b"-----BEGIN CERTIFICATE-----" in done.stdout:
            pem = done.stdout.split(b"-----BEGIN CERTIFICATE-----", 1)[1].split(b"-----END CERTIFICATE-----", 1)[0]
            return base64.b64decode(b"".join(pem.split()))
    return None


def _summary_cn(der):
    """The common name as the client's PFX summary reads it: the first
    "/CN=value/" of the one-line subject, so "" when CN is the last entry."""
    pem = b"-----BEGIN CERTIFICATE-----\n" + base64.encodebytes(der) + b"-----END CERTIFICATE-----\n"
    done = _run_openssl(["x509", "-noout", "-subject", "-nameopt", "compat"], stdin=pem)
    if done.returncode != 0:
        return None
    line = done.stdout.decode("latin-1").strip()
    match = re.search(r"/CN=([^/]+)/", line[len("subject="):] if line.startswith("subject=") else line)
    return match.group(1) if match else ""


def _read_tlv(data, pos):
    """One DER element at pos: (tag, content start, content end)."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, pos, pos + length


def _children(data, start, end):
    pos = start
    while pos < end:
        tag, content_start, content_end = _read_tlv(data, pos)
        yield tag, content_start, content_end
        pos = content_end


_OID_COMMON_NAME = bytes([0x55, 0x04, 0x03])


def certificate_facts(der):
    """Serial number (as the client writes it: upper-case hex in whole bytes,
    leading zero bytes dropped, "0" for zero), first common name, and the
    fingerprint (upper-case SHA-256 of the DER bytes)."""
    _, cert_start, cert_end = _read_tlv(der, 0)
    _, tbs_start, tbs_end = next(_children(der, cert_start, cert_end))
    fields = list(_children(der, tbs_start, tbs_end))
    if fields[0][0] == 0xA0:  # explicit version
        fields = fields[1:]
    _, serial_start, serial_end = fields[0]
    serial = der[serial_start:serial_end].lstrip(b"\x00")
    serial_text = serial.hex().upper() if serial else "0"
    _, subject_start, subject_end = fields[4]
    cn = ""
    for _, set_start, set_end in _children(der, subject_start, subject_end):
        for _, seq_start, seq_end in _children(der, set_start, set_end):
            parts = list(_children(der, seq_start, seq_end))
            if len(parts) == 2 and der[parts[0][1]:parts[0][2]] == _OID_COMMON_NAME:
                cn = der[parts[1][1]:parts[1][2]].decode("utf-8", errors="replace")
                break
        if cn:
            break
    return {
        "serial": serial_text,
        "cn": cn,
        "certHash": hashlib.sha256(der).hexdigest().upper(),
    }


class DemoPfx:
    """The PFX served at /demo/pfx.json: its bytes, password, path and, when the
    openssl command could open it, the certificate's facts."""

    def __init__(self):
        self.available = False
        self.reason = "no PFX given"
        self.path = ""
        self.password = ""
        self.b64 = ""
        self.generated = False
        self.facts = {}
        self._temp_dir = None

    @classmethod
    def load(cls, path, password, generate):
        pfx = cls()
        try:
            if not path and generate:
                if not openssl_available():
                    pfx.reason = "no PFX given and the openssl command is missing"
                    return pfx
                pfx._temp_dir = tempfile.mkdtemp(prefix="kovix-demo-pfx-")
                path = make_demo_pfx(pfx._temp_dir)
                password = DEMO_PASSWORD
                pfx.generated = True
            if not path:
                return pfx
            with open(path, "rb") as f:
                data = f.read()
            pfx.path = os.path.abspath(path)
            pfx.password = password or ""
            pfx.b64 = base64.b64encode(data).decode("ascii")
            pfx.available = True
            pfx.reason = ""
            if openssl_available():
                der = _user_certificate_der(pfx.path, pfx.password)
                if der is not None:
                    pfx.facts = certificate_facts(der)
                    summary_cn = _summary_cn(der)
                    if summary_cn is not None:
                        pfx.facts["pfxCn"] = summary_cn
        except (OSError, RuntimeError, ValueError, IndexError, StopIteration) as error:
            pfx.available = False
            pfx.reason = str(error)
        return pfx

    def as_json(self):
        if not self.available:
            return {"available": False, "reason": self.reason}
        return {
            "available": True,
            "b64": self.b64,
            "password": self.password,
            "path": self.path,
            "generated": self.generated,
            **self.facts,
        }

    def cleanup(self):
        if self._temp_dir:
            shutil.rmtree(self._temp_dir, ignore_errors=True)
            self._temp_dir = None
