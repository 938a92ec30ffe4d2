#!/usr/bin/python3
"""A stand-in for Home Assistant's Supervisor, for the app's test: answers
GET /services/mqtt for one token, with the broker's host, port and the
credentials read from a file (never from this program's arguments).
  ha-app-supervisor.py PORT TOKEN_FILE ANSWER_FILE MODE_FILE
MODE_FILE says how to answer: ok, error (a 500), empty (no data) or none
(no MQTT service)."""
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

PORT, TOKEN_FILE, ANSWER_FILE, MODE_FILE = sys.argv[1:5]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read().strip()


class Supervisor(BaseHTTPRequestHandler):
    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.headers.get("Authorization") != "Bearer " + read(TOKEN_FILE):
            return self.reply(401, {"result": "error", "message": "Unauthorized"})
        if self.path != "/services/mqtt":
            return self.reply(404, {"result": "error", "message": "Not found"})
        mode = read(MODE_FILE)
        if mode == "error":
            return self.reply(500, {"result": "error", "message": "Supervisor broke"})
        if mode == "none":
            return self.reply(400, {"result": "error", "message": "Service not enabled"})
        if mode == "empty":
            return self.reply(200, {"result": "ok", "data": {}})
        return self.reply(200, {"result": "ok", "data": json.loads(read(ANSWER_FILE))})

    def log_message(self, *args):
        pass


HTTPServer(("127.0.0.1", int(PORT)), Supervisor).serve_forever()
