# The world's web site: answers every GET with the address it was asked from,
# and GET /bytes/N with N zero bytes (the benchmark's download).
import http.server
import socket
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/bytes/"):
            left = int(self.path[len("/bytes/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(left))
            self.end_headers()
            chunk = bytes(1 << 16)
            while left > 0:
                n = min(left, len(chunk))
                self.wfile.write(chunk[:n] if n < len(chunk) else chunk)
                left -= n
            return
        body = (self.client_address[0] + "\n").encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


server = Server(("::", int(sys.argv[1])), Handler)
print("listening", flush=True)
server.serve_forever()
