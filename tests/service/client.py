#!/usr/bin/env python3
"""The service's clients in Python, with http.client and bare sockets only.

  client.py request METHOD URL [--header NAME:VALUE]... [--body FILE]
      one request; prints the status on the first line, then the headers (NAME: VALUE), a blank line and
      the body
  client.py trickle URL SECONDS
      sends a request one byte a second; passes when the service ends the connection within SECONDS
      without answering it
  client.py crowd URL TOKEN COUNT SALE
      COUNT clients at once, each selling SALE under its own Idempotency-Key, started 50 ms apart;
      passes when every one is answered "Ok" with its own receipt, in the order they were sent
  client.py leave URL TOKEN KEY SALE
      sends a receipt and closes the connection before any answer
"""
import http.client
import json
import socket
import sys
import threading
import time
import urllib.parse


def connection(url, timeout=60):
    parts = urllib.parse.urlsplit(url)
    return http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout), parts


def request(method, url, headers=(), body=None):
    conn, parts = connection(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    conn.request(method, target, body=body, headers=dict(headers))
    answer = conn.getresponse()
    data = answer.read()
    conn.close()
    return answer.status, answer.getheaders(), data


def cmd_request(args):
    method, url = args[0], args[1]
    headers, body = [], None
    rest = args[2:]
    while rest:
        if rest[0] == "--header":
            name, _, value = rest[1].partition(":")
            headers.append((name.strip(), value.strip()))
        elif rest[0] == "--body":
            with open(rest[1], "rb") as f:
                body = f.read()
        else:
            sys.exit("unknown argument " + rest[0])
        rest = rest[2:]
    status, got_headers, data = request(method, url, headers, body)
    print(status)
    for name, value in got_headers:
        print(name + ": " + value)
    print()
    sys.stdout.write(data.decode("utf-8", "replace"))
    return 0


def cmd_trickle(args):
    url, limit = args[0], float(args[1])
    parts = urllib.parse.urlsplit(url)
    text = ("GET /healthz HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: one-byte-a-second\r\n\r\n"
            % (parts.hostname, parts.port)).encode()
    sock = socket.create_connection((parts.hostname, parts.port))
    started = time.monotonic()
    try:
        for i in range(len(text)):
            sock.sendall(text[i:i + 1])
            sock.settimeout(1.0)
            try:
                got = sock.recv(4096)
            except socket.timeout:
                got = None
            if got is not None:
                elapsed = time.monotonic() - started
                if got.startswith(b"HTTP/1.1 200"):
                    print("the trickled request was answered 200 after %.1f s" % elapsed)
                    return 1
                if elapsed > limit:
                    print("the connection ended only after %.1f s" % elapsed)
                    return 1
                print("ended after %.1f s, %d of %d bytes sent" % (elapsed, i + 1, len(text)))
                return 0
            if time.monotonic() - started > limit + 2:
                print("still open after %.1f s" % (time.monotonic() - started))
                return 1
    except (BrokenPipeError, ConnectionResetError):
        print("ended after %.1f s" % (time.monotonic() - started))
        return 0
    finally:
        sock.close()
    print("the whole request went through")
    return 1


def cmd_crowd(args):
    url, token, count, sale_file = args[0], args[1], int(args[2]), args[3]
    with open(sale_file, "rb") as f:
        sale = f.read()
    run = "%d" % (time.time() * 1000)
    results = [None] * count

    def client(i):
        key = "crowd-%s-%02d" % (run, i)
        try:
            status, _, data = request("POST", url + "/v1/receipts",
                                      [("Authorization", "Bearer " + token), ("Idempotency-Key", key),
                                       ("Content-Type", "application/json")], sale)
            results[i] = (key, status, json.loads(data))
        except Exception as e:  # noqa: BLE001 - every failure is reported below
            results[i] = (key, None, repr(e))

    threads = []
    for i in range(count):
        t = threading.Thread(target=client, args=(i,))
        t.start()
        threads.append(t)
        time.sleep(0.05)
    for t in threads:
        t.join(120)
    failed = 0
    documents = []
    for key, status, answer in results:
        result = answer.get("result", {}) if isinstance(answer, dict) else {}
        if status != 200 or result.get("Status") != "Ok":
            print("FAILED: %s answered %s %s" % (key, status, answer))
            failed = 1
            continue
        if result.get("TransactionId") != key.replace("-", ""):
            print("FAILED: %s got the receipt %s" % (key, result.get("TransactionId")))
            failed = 1
        documents.append(int(result["Document_number"]))
    if len(set(documents)) != len(documents):
        print("FAILED: receipts shared a document number: %s" % documents)
        failed = 1
    if documents != sorted(documents):
        print("FAILED: receipts were not made in the order sent: %s" % documents)
        failed = 1
    print("%d clients, document numbers %s" % (count, documents))
    for key, _, _ in results:
        print(key)
    return failed


def cmd_leave(args):
    url, token, key, sale_file = args
    with open(sale_file, "rb") as f:
        sale = f.read()
    parts = urllib.parse.urlsplit(url)
    sock = socket.create_connection((parts.hostname, parts.port))
    head = ("POST /v1/receipts HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Bearer %s\r\nIdempotency-Key: %s\r\n"
            "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
            % (parts.hostname, parts.port, token, key, len(sale))).encode()
    sock.sendall(head + sale)
    time.sleep(0.2)
    sock.close()
    return 0


def main():
    commands = {"request": cmd_request, "trickle": cmd_trickle, "crowd": cmd_crowd, "leave": cmd_leave}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    sys.exit(commands[sys.argv[1]](sys.argv[2:]))


if __name__ == "__main__":
    main()
