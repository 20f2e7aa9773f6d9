#!/usr/bin/env python3
"""tools/web_lan.py (tools/web.sh serve --lan): the certificates a phone takes, made anew when
they must be and only then, the keys the user's alone, the addresses found without iproute2,
the words when there are none; tools/web_serve.py sends nothing from outside the site.
Usage: web_lan_test.py [CLASS...]"""
import datetime
import http.client
import ipaddress
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
import web_lan  # noqa: E402
import web_serve  # noqa: E402

REACH = ["192.168.1.5", "fd00::2", "10.1.2.3"]


def openssl(*args, stdin=None):
    return subprocess.run(["openssl", *args], input=stdin, capture_output=True, check=True).stdout.decode()


def verifies(authority, cert):
    return subprocess.run(["openssl", "verify", "-purpose", "sslserver", "-CAfile", str(authority), str(cert)],
                          capture_output=True).returncode == 0


def extension(cert, name):
    """The extension's first line (its criticality) and its value, as openssl prints them."""
    lines = openssl("x509", "-noout", "-text", "-in", str(cert)).splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith(f"X509v3 {name}:"):
            values = []
            for following in lines[i + 1:]:
                if following.strip().startswith("X509v3") or not following.startswith(" " * 12):
                    break
                values.append(following.strip())
            return line.strip(), " ".join(values)
    return None, None


def lifetime_days(cert):
    dates = dict(line.split("=", 1) for line in openssl("x509", "-noout", "-dates", "-in", str(cert)).splitlines())
    parse = lambda d: datetime.datetime.strptime(d, "%b %d %H:%M:%S %Y %Z")  # noqa: E731
    return (parse(dates["notAfter"]) - parse(dates["notBefore"])).total_seconds() / 86400


def sign(certificates, san, days, authority=None, authority_key=None, key=None):
    """A server certificate for SAN signed by the authority (or another): what an earlier run,
    or a damaged folder, might have left."""
    folder = certificates.folder
    key = key or folder / "other.key"
    if not key.exists():
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", str(key))
    config = certificates.config(san)
    try:
        request = subprocess.run(["openssl", "req", "-new", "-key", str(key), "-subj", "/CN=t", "-config", config],
                                 capture_output=True, check=True).stdout
        out = folder / "signed.crt"
        openssl("x509", "-req", "-CA", str(authority or certificates.authority),
                "-CAkey", str(authority_key or certificates.authority_key), "-set_serial", "7", "-days", str(days),
                "-extfile", config, "-extensions", "server", "-out", str(out), stdin=request)
        return out
    finally:
        os.unlink(config)


class Folder(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="tonkel-lan-test-"))
        self.certificates = web_lan.Certificates(self.tmp / "tonkel" / "lan")

    def tearDown(self):
        shutil.rmtree(self.tmp)


class Certificate(Folder):
    def test_the_server_certificate_is_one_a_phone_takes(self):
        self.assertEqual(self.certificates.ensure(REACH), (True, True))
        c = self.certificates
        self.assertTrue(verifies(c.authority, c.server), "the authority does not vouch for its server")
        self.assertEqual(extension(c.server, "Basic Constraints"), ("X509v3 Basic Constraints: critical", "CA:FALSE"))
        self.assertEqual(extension(c.server, "Extended Key Usage")[1], "TLS Web Server Authentication")
        self.assertEqual(extension(c.server, "Key Usage"), ("X509v3 Key Usage: critical", "Digital Signature"))
        names = {item.strip() for item in extension(c.server, "Subject Alternative Name")[1].split(",")}
        wanted = {"DNS:localhost", "IP Address:127.0.0.1", "IP Address:0:0:0:0:0:0:0:1",
                  "IP Address:192.168.1.5", "IP Address:10.1.2.3", "IP Address:FD00:0:0:0:0:0:0:2"}
        self.assertEqual(names, wanted)
        self.assertTrue(390 <= lifetime_days(c.server) <= 397, lifetime_days(c.server))
        self.assertIn("ecdsa-with-SHA256", openssl("x509", "-noout", "-text", "-in", str(c.server)))
        self.assertEqual(extension(c.authority, "Basic Constraints"),
                         ("X509v3 Basic Constraints: critical", "CA:TRUE, pathlen:0"))
        self.assertEqual(extension(c.authority, "Key Usage")[1], "Certificate Sign, CRL Sign")

    def test_the_authority_vouches_for_private_addresses_and_localhost_only(self):
        self.certificates.ensure(REACH)
        for san, vouched in [("IP:192.168.77.1", True), ("IP:172.20.0.1, DNS:localhost", True),
                             ("IP:fdab::1", True), ("IP:8.8.8.8", False), ("DNS:example.com", False),
                             ("IP:2001:db8::1", False), ("IP:192.168.1.5, DNS:www.example.org", False)]:
            with self.subTest(san=san):
                self.assertEqual(verifies(self.certificates.authority, sign(self.certificates, san, 30)), vouched)

    def test_the_keys_are_the_users_alone(self):
        umask = os.umask(0o022)
        try:
            self.certificates.ensure(REACH)
            c = self.certificates
            modes = lambda: [os.stat(p).st_mode & 0o777 for p in (c.folder, c.authority_key, c.server_key)]  # noqa: E731
            self.assertEqual(modes(), [0o700, 0o600, 0o600])
            self.assertEqual(sorted(os.listdir(c.folder)),
                             sorted(["authority.key", web_lan.AUTHORITY_FILE, "server.crt", "server.key"]))
            # Loosened by hand: tightened again, and nothing made anew for that.
            for p in (c.folder, c.authority_key, c.server_key):
                os.chmod(p, 0o755)
            self.assertEqual(c.ensure(REACH), (False, False))
            self.assertEqual(modes(), [0o700, 0o600, 0o600])
        finally:
            os.umask(umask)


class Renewal(Folder):
    def test_made_anew_when_and_only_when_it_must_be(self):
        c = self.certificates

        def near_its_end():
            sign(c, "DNS:localhost, IP:127.0.0.1, IP:::1, IP:192.168.1.5, IP:fd00::2, IP:10.1.2.3", 10,
                 key=c.server_key).replace(c.server)

        def by_another_authority():
            other = web_lan.Certificates(self.tmp / "other")
            other.ensure(REACH)
            shutil.copy(other.server, c.server)
            shutil.copy(other.server_key, c.server_key)

        def authority_near_its_end():
            config = c.config()
            try:
                openssl("req", "-x509", "-new", "-key", str(c.authority_key), "-days", "100", "-subj", "/CN=t",
                        "-config", config, "-extensions", "authority", "-out", str(c.authority))
            finally:
                os.unlink(config)

        def authority_key_replaced():
            openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-out", str(c.authority_key))

        cases = [
            # what, what happens before, the addresses then, (new authority, new server)
            ("nothing changed", lambda: None, REACH, (False, False)),
            ("the same addresses in another order", lambda: None, list(reversed(REACH)), (False, False)),
            ("an address changed", lambda: None, ["192.168.1.6", "fd00::2", "10.1.2.3"], (False, True)),
            ("an address more", lambda: None, REACH + ["172.16.0.9"], (False, True)),
            ("an address less", lambda: None, REACH[:2], (False, True)),
            ("the server's certificate near its end", near_its_end, REACH, (False, True)),
            ("the server's certificate by another authority", by_another_authority, REACH, (False, True)),
            ("the server's key lost", lambda: c.server_key.unlink(), REACH, (False, True)),
            ("the server's certificate damaged", lambda: c.server.write_text("garbage"), REACH, (False, True)),
            ("the authority near its end", authority_near_its_end, REACH, (True, True)),
            ("the authority's key replaced", authority_key_replaced, REACH, (True, True)),
            ("the authority damaged", lambda: c.authority.write_text("garbage"), REACH, (True, True)),
            ("the authority lost", lambda: c.authority.unlink(), REACH, (True, True)),
        ]
        for what, before, reach, renewed in cases:
            with self.subTest(what):
                c.ensure(REACH)
                authority, server = c.authority.read_bytes(), c.server.read_bytes()
                before()
                self.assertEqual(c.ensure(reach), renewed)
                self.assertEqual(c.authority.read_bytes() != authority, renewed[0])
                self.assertEqual(c.server.read_bytes() != server, renewed[1])
                self.assertTrue(verifies(c.authority, c.server))
                self.assertEqual(web_lan.names_of(c.server), web_lan.wanted_names(reach))
                self.assertGreater(lifetime_days(c.server), 390)
                self.assertEqual(c.ensure(reach), (False, False), "made anew a second time")
                self.assertEqual(sorted(p.name for p in c.folder.iterdir() if p.name.startswith(".")), [])


def without_iproute2(tmp):
    """A PATH with python3 and openssl alone."""
    bin_dir = tmp / "bin"
    bin_dir.mkdir()
    (bin_dir / "python3").symlink_to(sys.executable)
    (bin_dir / "openssl").symlink_to(shutil.which("openssl"))
    return str(bin_dir)


def in_empty_network(command, **kwargs):
    """COMMAND in a network namespace of its own: a loopback that is down and nothing else."""
    for unshare in (["unshare", "--net"], ["unshare", "--map-root-user", "--net"]):
        if shutil.which("unshare") and subprocess.run(unshare + ["true"], capture_output=True).returncode == 0:
            return subprocess.run(unshare + command, capture_output=True, text=True, **kwargs)
    raise unittest.SkipTest("no network namespace can be made here (unshare --net)")


class Addresses(unittest.TestCase):
    def test_which_addresses_a_phone_can_reach(self):
        for address, reachable in [
                ("192.168.1.5", True), ("10.0.0.1", True), ("172.16.0.1", True), ("172.31.255.1", True),
                ("172.32.0.1", False), ("100.64.0.1", True), ("100.128.0.1", False), ("169.254.3.4", True),
                ("8.8.8.8", False), ("192.0.2.2", False), ("127.0.0.1", False), ("fd00::2", True),
                ("fc00::1", True), ("fe80::1", False), ("2001:db8::1", False), ("::1", False)]:
            with self.subTest(address):
                self.assertEqual(web_lan.reachable(address), reachable)

    def test_found_without_iproute2_as_iproute2_finds_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = without_iproute2(pathlib.Path(tmp))
            self.assertIsNone(shutil.which("ip", path=path))
            run = subprocess.run(["python3", str(TOOLS / "web_lan.py"), "--addresses"], capture_output=True,
                                 text=True, env={**os.environ, "PATH": path})
        found = run.stdout.split()
        self.assertIn(run.returncode, (0, 1), run.stderr)
        self.assertEqual(run.returncode == 1, not found)
        if not found:
            self.assertIn("no address on a private network", run.stderr)
        ip = shutil.which("ip")
        if not ip:
            self.skipTest("no iproute2 here to compare with")
        # Each interface's first IPv4 address (its own; others are labels of it) and every
        # IPv6 address that is not tentative, at least; nothing iproute2 does not list.
        primary, listed, seen_ipv4 = set(), set(), set()
        for line in subprocess.run([ip, "-o", "addr", "show", "up"], capture_output=True, text=True,
                                   check=True).stdout.splitlines():
            fields = line.split()
            name, family, address = fields[1], fields[2], str(ipaddress.ip_address(fields[3].split("/")[0]))
            if "tentative" in fields or "dadfailed" in fields:
                continue
            first = family == "inet6" or name not in seen_ipv4
            if family == "inet":
                seen_ipv4.add(name)
            if web_lan.reachable(address):
                listed.add(address)
                if first:
                    primary.add(address)
        self.assertLessEqual(primary, set(found))
        self.assertLessEqual(set(found), listed)

    def test_says_in_words_when_there_is_none(self):
        with tempfile.TemporaryDirectory() as tmp:
            site = pathlib.Path(tmp, "site")
            site.mkdir()
            (site / "index.html").write_text("<!doctype html>")
            env = {**os.environ, "XDG_CONFIG_HOME": str(pathlib.Path(tmp, "config"))}
            for what, args in [("the addresses", ["--addresses"]), ("the server", [str(site), "0"])]:
                with self.subTest(what):
                    run = in_empty_network(["python3", str(TOOLS / "web_lan.py"), *args], env=env, timeout=60)
                    self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                    self.assertEqual(run.stdout, "")
                    self.assertIn("this machine has no address on a private network", run.stderr)
                    self.assertIn("adb reverse", run.stderr)


class Site(unittest.TestCase):
    def test_nothing_from_outside_the_site(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            site = root / "site"
            site.mkdir()
            (site / "index.html").write_text("<!doctype html>")
            (site / "app.js").write_text("// the site's")
            (root / "secret.js").write_text("// not the site's")
            (site / "linked.js").symlink_to(root / "secret.js")
            (site / "folder").symlink_to(root)
            web_serve.Handler.log_message = lambda *args: None
            server = web_serve.make_server(str(site), "127.0.0.1", 0)
            thread = threading.Thread(target=server.serve_forever)
            thread.start()
            try:
                for path, status in [("/", 200), ("/app.js", 200), ("/linked.js", 404), ("/folder/secret.js", 404),
                                     ("/../secret.js", 404), ("/%2e%2e/secret.js", 404)]:
                    for gzip in (False, True):
                        with self.subTest(path=path, gzip=gzip):
                            connection = http.client.HTTPConnection("127.0.0.1", server.server_address[1])
                            connection.request("GET", path, headers={"Accept-Encoding": "gzip"} if gzip else {})
                            response = connection.getresponse()
                            body = response.read()
                            connection.close()
                            self.assertEqual(response.status, status)
                            self.assertNotIn(b"not the site's", body)
            finally:
                server.shutdown()
                server.server_close()
                thread.join()


if __name__ == "__main__":
    unittest.main(verbosity=2)
