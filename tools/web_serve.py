#!/usr/bin/env python3
"""Serves the web page's static site: python3 tools/web_serve.py SITE HOST PORT [CERT KEY].
With CERT and KEY, over HTTPS (phones give motion and the microphone to secure pages only)."""
import functools
import http.server
import ssl
import sys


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

    def end_headers(self):
        # A new build is seen at the next load; the service worker keeps the offline copy.
        self.send_header("Cache-Control", "no-cache")
        # Cross-origin isolated: the page hands gestures to the audio worklet in shared memory.
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()


def main():
    if len(sys.argv) not in (4, 6):
        sys.exit(__doc__)
    site, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    server = http.server.ThreadingHTTPServer((host, port), functools.partial(Handler, directory=site))
    if len(sys.argv) == 6:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
