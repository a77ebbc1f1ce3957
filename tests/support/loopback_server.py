"""What the tests' HTTP servers share: a threaded server on 127.0.0.1,
TLS when given a certificate, and its port written to a file (renamed into
place, so that a reader never sees half a number) once it takes clients."""
import os
import socketserver
import ssl
import sys
from http.server import HTTPServer


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gives up on an answer (too large, or stopped) is
        # no fault of the server's.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def serve(handler, port_file, cert=None, key=None, port=0):
    server = Server(("127.0.0.1", port), handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".new", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".new", port_file)
    server.serve_forever()
