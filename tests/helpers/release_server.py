"""A release service on loopback for the update tests: HTTPS with a test certificate, answering
each path as the routes file says (read again for every request, so a test can change it between
runs), and logging every requested path.

    release_server.py CERT KEY ROUTES LOG
prints the port it listens on, then serves until killed.

A route is {"status": 200, "headers": {...}, "body": "text" | "file": "path",
"length": declared Content-Length, "delay": seconds before answering, "location": URL}.
"""
import http.server
import json
import os
import ssl
import sys
import time

cert, key, routes_path, log_path = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(self.path + " " + self.headers.get("User-Agent", "") + "\n")
        with open(routes_path) as f:
            routes = json.load(f)
        route = routes.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        time.sleep(route.get("delay", 0))
        if "file" in route:
            size = os.path.getsize(route["file"])
            body = None
        else:
            body = route.get("body", "").encode()
            size = len(body)
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if "location" in route:
            self.send_header("Location", route["location"])
        self.send_header("Content-Length", str(route.get("length", size)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            if body is not None:
                self.wfile.write(body)
            else:
                with open(route["file"], "rb") as f:
                    while True:
                        chunk = f.read(1 << 20)
                        if not chunk:
                            break
                        self.wfile.write(chunk)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
