#!/usr/bin/env python3
"""Serves the built site over HTTPS to a phone on this machine's network:
    python3 tools/web_lan.py SITE [PORT]   PORT 0: any free one; 8443 by default
    python3 tools/web_lan.py --addresses   the addresses a phone could reach, one a line
A certificate authority of this machine's own, made once in the user's configuration folder,
signs a server certificate for those addresses (made anew before it expires and when they
change): a phone that trusts the authority once takes the page as a secure one, which motion,
the microphone and the offline copy need. Python's standard library and the openssl program
only; no iproute2."""
import errno
import fcntl
import ipaddress
import os
import pathlib
import secrets
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_serve  # noqa: E402

# The authority vouches for these networks and localhost only (its name constraints): were its
# key ever to leak, it could not stand for a site on the internet.
PRIVATE = [ipaddress.ip_network(n) for n in (
    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "169.254.0.0/16", "fc00::/7")]
LOOPBACK = [ipaddress.ip_network("127.0.0.0/8"), ipaddress.ip_network("::1/128")]
LOCAL_NAMES = [("DNS", "localhost"), ("IP", "127.0.0.1"), ("IP", "::1")]
# iOS takes a server certificate of at most 825 days; browsers' rule for public ones is 398.
SERVER_DAYS = 397
RENEW_DAYS = 30
AUTHORITY_DAYS = 3650
PORT = 8443
AUTHORITY_FILE = "tonkel-local-authority.crt"  # the name a phone shows when it installs it

SIOCGIFFLAGS, SIOCGIFADDR = 0x8913, 0x8915
IFF_UP, IFF_LOOPBACK = 0x1, 0x8
IFA_F_DADFAILED, IFA_F_TENTATIVE = 0x08, 0x40


class Failure(Exception):
    """What the user reads, in words, before the program stops."""


def reachable(address):
    """Whether a phone on one of this machine's networks could use ADDRESS (and the authority
    may vouch for it). IPv6 link-local addresses are left out: a URL cannot name their zone."""
    a = ipaddress.ip_address(address)
    return any(a in n for n in PRIVATE) and not a.is_loopback


def interface_flags(sock, name):
    request = struct.pack("256s", name.encode()[:15])
    return struct.unpack_from("H", fcntl.ioctl(sock.fileno(), SIOCGIFFLAGS, request), 16)[0]


def interface_addresses(if_inet6="/proc/net/if_inet6"):
    """The addresses of the interfaces that are up, loopback aside, as the kernel gives them:
    each one's IPv4 address by its ioctl, IPv6 from /proc (where it is mounted)."""
    found = []
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        up = set()
        try:
            names = [name for _, name in socket.if_nameindex()]
        except OSError:
            names = []
        for name in names:
            try:
                if interface_flags(s, name) & (IFF_UP | IFF_LOOPBACK) == IFF_UP:
                    up.add(name)
                    request = struct.pack("256s", name.encode()[:15])
                    found.append(socket.inet_ntoa(fcntl.ioctl(s.fileno(), SIOCGIFADDR, request)[20:24]))
            except OSError:
                pass  # gone meanwhile, or no IPv4 address on it
    try:
        with open(if_inet6) as f:
            lines = f.read().splitlines()
    except OSError:
        lines = []
    for line in lines:
        fields = line.split()
        if len(fields) == 6 and fields[5] in up and not int(fields[4], 16) & (IFA_F_TENTATIVE | IFA_F_DADFAILED):
            found.append(str(ipaddress.IPv6Address(bytes.fromhex(fields[0]))))
    return found


def routed(family, probe):
    """The address this machine sends from toward the internet (a UDP connect sends nothing)."""
    try:
        with socket.socket(family, socket.SOCK_DGRAM) as s:
            s.connect((probe, 9))
            return s.getsockname()[0]
    except OSError:
        return None  # no route there


def addresses():
    """(the reachable addresses, the default route's first; the others found)."""
    found = interface_addresses()
    first = [routed(socket.AF_INET, "1.1.1.1"), routed(socket.AF_INET6, "2606:4700:4700::1111")]
    usable = [a for a in dict.fromkeys(first + found) if a and reachable(a)]
    return usable, [a for a in found if a not in usable]


def no_address_message(others):
    text = ("tonkel web: this machine has no address on a private network (10.x, 172.16-31.x, "
            "192.168.x, 100.64-127.x, 169.254.x, fc00::/7), so no phone can reach it here.\n"
            "  Connect it to the phone's Wi-Fi or network (or to the phone's hotspot), or play over "
            "USB with adb reverse (see the README).")
    if others:
        text += f"\n  Found only {', '.join(others)}: the authority vouches for private addresses only."
    return text


def config_folder():
    base = os.environ.get("XDG_CONFIG_HOME", "")
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".config")
    return pathlib.Path(base, "tonkel", "lan")


def openssl(*args, stdin=None):
    result = subprocess.run(["openssl", *args], input=stdin, capture_output=True)
    if result.returncode:
        raise Failure(f"tonkel web: openssl {args[0]} failed: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def succeeds(*args):
    return subprocess.run(["openssl", *args], capture_output=True).returncode == 0


def ip_or_name(kind, value):
    return (kind, str(ipaddress.ip_address(value))) if kind == "IP" else (kind, value)


def names_of(cert):
    """The certificate's subjectAltNames as a set of (kind, value)."""
    text = openssl("x509", "-noout", "-text", "-in", str(cert)).decode()
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if "X509v3 Subject Alternative Name" in line and i + 1 < len(lines):
            names = set()
            for item in lines[i + 1].split(","):
                kind, _, value = item.strip().partition(":")
                names.add(ip_or_name("IP" if kind == "IP Address" else kind, value))
            return names
    return set()


def wanted_names(reach):
    return {ip_or_name(k, v) for k, v in LOCAL_NAMES} | {("IP", str(ipaddress.ip_address(a))) for a in reach}


def valid_pair(key, cert, days):
    """Whether KEY and CERT are there, belong together and CERT lasts DAYS more."""
    if not (key.is_file() and cert.is_file()):
        return False
    if not succeeds("x509", "-checkend", str(days * 86400), "-noout", "-in", str(cert)):
        return False
    try:
        return (openssl("pkey", "-pubout", "-in", str(key)) ==
                openssl("x509", "-noout", "-pubkey", "-in", str(cert)))
    except Failure:
        return False


class Certificates:
    """This machine's authority and its server certificate, in the user's configuration folder
    (readable by the user alone); the authority's key never leaves it."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.authority = self.folder / AUTHORITY_FILE
        self.authority_key = self.folder / "authority.key"
        self.server = self.folder / "server.crt"
        self.server_key = self.folder / "server.key"

    def ensure(self, reach):
        """Makes what is missing, near its end or no longer right for the addresses REACH;
        returns (whether the authority is new, whether the server certificate is)."""
        self.folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        os.chmod(self.folder, 0o700)
        umask = os.umask(0o077)  # openssl's keys are the user's alone from their first byte
        try:
            # A server certificate cannot outlast the authority that signs it.
            new_authority = not valid_pair(self.authority_key, self.authority, SERVER_DAYS + RENEW_DAYS)
            if new_authority:
                self.make_authority()
            new_server = (new_authority or
                          not valid_pair(self.server_key, self.server, RENEW_DAYS) or
                          not succeeds("verify", "-purpose", "sslserver", "-CAfile", str(self.authority), str(self.server)) or
                          names_of(self.server) != wanted_names(reach))
            if new_server:
                self.make_server(reach)
            for key in (self.authority_key, self.server_key):
                os.chmod(key, 0o600)
        finally:
            os.umask(umask)
        return new_authority, new_server

    def config(self, san=""):
        constraints = ", ".join(
            f"permitted;IP:{n.network_address}/{n.netmask}" for n in PRIVATE + LOOPBACK) + ", permitted;DNS:localhost"
        text = f"""[req]
distinguished_name = dn
[dn]
[authority]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
nameConstraints = critical, {constraints}
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = {san}
"""
        f = tempfile.NamedTemporaryFile("w", suffix=".cnf", delete=False)
        f.write(text)
        f.close()
        return f.name

    def made(self, config, pairs):
        """Puts the new files in place, each whole or not at all; clears what a failure left."""
        os.unlink(config)
        for temporary, final in pairs:
            if final is None:
                temporary.unlink(missing_ok=True)
            else:
                os.replace(temporary, final)

    def make_authority(self):
        config = self.config()
        key, cert = self.folder / ".authority.key.new", self.folder / ".authority.crt.new"
        try:
            openssl("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-sha256", "-days", str(AUTHORITY_DAYS), "-config", config, "-extensions", "authority",
                    "-subj", f"/O=tonkel/CN=tonkel local authority ({socket.gethostname()[:40]})",
                    "-keyout", str(key), "-out", str(cert))
        except Failure:
            self.made(config, [(key, None), (cert, None)])
            raise
        self.made(config, [(key, self.authority_key), (cert, self.authority)])

    def make_server(self, reach):
        san = ", ".join(f"{k}:{v}" for k, v in sorted(wanted_names(reach)))
        config = self.config(san)
        key, cert = self.folder / ".server.key.new", self.folder / ".server.crt.new"
        try:
            request = openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-config", config, "-subj", "/O=tonkel/CN=tonkel", "-keyout", str(key))
            openssl("x509", "-req", "-CA", str(self.authority), "-CAkey", str(self.authority_key),
                    "-set_serial", "0x" + secrets.token_hex(16), "-days", str(SERVER_DAYS), "-sha256",
                    "-extfile", config, "-extensions", "server", "-out", str(cert), stdin=request)
        except Failure:
            self.made(config, [(key, None), (cert, None)])
            raise
        self.made(config, [(key, self.server_key), (cert, self.server)])


def url(address, port):
    host = f"[{address}]" if ":" in address else address
    return f"https://{host}:{port}/"


def print_qr(text):
    sys.stdout.flush()
    try:
        subprocess.run(["qrencode", "-m", "2", "-t", "ANSIUTF8" if sys.stdout.isatty() else "UTF8", text], check=False)
    except FileNotFoundError:
        print("    (no QR code: qrencode is not installed; tools/deps.sh web installs it)")


def announce(reach, port, certificates, new_authority, new_server, site):
    first = url(reach[0], port)
    print("tonkel web: on a phone on this machine's network (the same Wi-Fi or LAN), open")
    print(f"    {first}   (the two-button layout: {first}?layout=two-button)")
    print_qr(first)
    for other in reach[1:]:
        print(f"    or {url(other, port)}")
    print(f"  A firewall here must let TCP port {port} in (ufw: sudo ufw allow {port}/tcp).")
    if new_server and not new_authority:
        print(f"  (a new server certificate for {', '.join(reach)})")
    print("tonkel web: the phone takes the page as secure once it trusts this machine's authority")
    print(f"    {certificates.authority}")
    if new_authority:
        print("  (just made; a phone that trusted an earlier one must trust this one anew)")
    print("  It vouches for private network addresses and localhost only. Copy the file to the phone")
    print("  (USB, mail to yourself, AirDrop), open it there, then")
    print("  Android: Settings > Security > Encryption & credentials > Install a certificate >")
    print("           CA certificate (Settings' search finds \"CA certificate\"); Chrome trusts it")
    print("  iOS:     Settings > General > VPN & Device Management: install the downloaded profile;")
    print("           then Settings > General > About > Certificate Trust Settings: full trust for it")
    print(f"tonkel web: serving {site} (Ctrl-C stops)")
    sys.stdout.flush()


def main(argv):
    if argv[1:] == ["--addresses"]:
        reach, others = addresses()
        if not reach:
            raise Failure(no_address_message(others))
        print("\n".join(reach))
        return
    if len(argv) not in (2, 3) or argv[1].startswith("-"):
        raise Failure(__doc__.rstrip())
    site = os.path.realpath(argv[1])
    port = int(argv[2]) if len(argv) == 3 else PORT
    if not os.path.isfile(os.path.join(site, "index.html")):
        raise Failure(f"tonkel web: {site} holds no built site (tools/web.sh builds it)")
    folder = config_folder()
    if os.path.commonpath([site, os.path.realpath(folder)]) == site:
        raise Failure(f"tonkel web: {folder} is inside {site}: the authority's key would be served")
    reach, others = addresses()
    if not reach:
        raise Failure(no_address_message(others))
    certificates = Certificates(folder)
    new_authority, new_server = certificates.ensure(reach)
    try:
        server = web_serve.make_server(site, "", port, str(certificates.server), str(certificates.server_key))
    except OSError as e:
        raise Failure(f"tonkel web: cannot serve on port {port}: {e.strerror}"
                      + (" (another tools/web.sh serve --lan?)" if e.errno == errno.EADDRINUSE else ""))
    announce(reach, server.server_address[1], certificates, new_authority, new_server, site)
    web_serve.serve(server)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except Failure as e:
        print(e, file=sys.stderr)
        sys.exit(1)
