#!/usr/bin/env python3
"""Serves the web page's static site: python3 tools/web_serve.py SITE HOST PORT [CERT KEY].
With CERT and KEY, over HTTPS (phones give motion and the microphone to secure pages only)."""
import email.utils
import errno
import functools
import gzip
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    # Module scripts and WebAssembly need their own types; older Pythons do not know them all.
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".wasm": "application/wasm",
        ".webmanifest": "application/manifest+json",
        ".svg": "image/svg+xml",
    }

    # Text and WebAssembly shrink to a third or less; pictures and sounds are left as they are.
    compressible = {".html", ".js", ".mjs", ".css", ".wasm", ".svg", ".webmanifest", ".json", ".tks"}
    # (path, size, mtime) -> gzip bytes, so that each file is compressed once.
    compressed = {}
    compressed_lock = threading.Lock()

    def do_GET(self):
        if not self.send_compressed():
            super().do_GET()

    def inside_site(self, path):
        """Whether PATH, links followed, is in the site: nothing else is ever sent."""
        root = os.path.realpath(self.directory)
        return os.path.commonpath([root, os.path.realpath(path)]) == root

    def send_head(self):
        if not self.inside_site(self.translate_path(self.path)):
            self.send_error(404)
            return None
        return super().send_head()

    def send_compressed(self):
        """Sends a compressible file gzip-encoded to a client that accepts it; False otherwise."""
        if "gzip" not in self.headers.get("Accept-Encoding", "") or "Range" in self.headers:
            return False
        url_path = self.path.split("?", 1)[0].split("#", 1)[0]
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            if not url_path.endswith("/"):
                return False  # the handler's redirect to the slash
            path = os.path.join(path, "index.html")
        if os.path.splitext(path)[1] not in self.compressible or not os.path.isfile(path):
            return False
        if not self.inside_site(path):
            return False  # send_head's 404
        stat = os.stat(path)
        since = self.headers.get("If-Modified-Since")
        if since:
            try:
                unchanged = email.utils.parsedate_to_datetime(since).timestamp() >= int(stat.st_mtime)
            except (TypeError, ValueError, IndexError, OverflowError):
                unchanged = False
            if unchanged:
                self.send_response(304)
                self.send_header("Vary", "Accept-Encoding")
                self.end_headers()
                return True
        key = (path, stat.st_size, stat.st_mtime_ns)
        with self.compressed_lock:
            body = self.compressed.get(key)
        if body is None:
            with open(path, "rb") as f:
                body = gzip.compress(f.read(), compresslevel=9, mtime=0)
            with self.compressed_lock:
                self.compressed[key] = body
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Last-Modified", self.date_time_string(int(stat.st_mtime)))
        self.end_headers()
        self.wfile.write(body)
        return True

    def end_headers(self):
        # A new build is seen at the next load; the service worker keeps the offline copy.
        self.send_header("Cache-Control", "no-cache")
        # Cross-origin isolated: the page hands gestures to the audio worklet in shared memory.
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()


class DualStackServer(http.server.ThreadingHTTPServer):
    """Every address, IPv4 and IPv6 alike: a phone may reach this machine by either."""
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        # Not HTTPServer's: its name lookup of the address can wait on a name server.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = "localhost", self.server_address[1]


def make_server(site, host, port, cert=None, key=None):
    """The site's server, not yet serving; host "" is every address (IPv4 too where the
    machine has no IPv6)."""
    handler = functools.partial(Handler, directory=site)
    if host == "":
        try:
            server = DualStackServer(("::", port), handler)
        except OSError as e:
            if e.errno != errno.EAFNOSUPPORT:  # a kernel without IPv6
                raise
            server = http.server.ThreadingHTTPServer(("0.0.0.0", port), handler)
    else:
        server = http.server.ThreadingHTTPServer((host, port), handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake in the request's thread: a client that connects and says nothing holds
        # up no other.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    return server


def serve(server):
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def main():
    if len(sys.argv) not in (4, 6):
        sys.exit(__doc__)
    site, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    serve(make_server(site, host, port, *sys.argv[4:6]))


if __name__ == "__main__":
    main()
