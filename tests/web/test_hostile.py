#!/usr/bin/env python3
"""kavlet-web against hostile traffic, HTTP and HTTPS, with Python's
standard library against the real program and the simulated module: every
resource a stranger can make it hold is bounded where it arrives, and a
logged-in operator is answered meanwhile. The panel's memory is read from
/proc. The waits of a minute (an idle connection, a dead live connection)
run in the background from the start and are checked at the end."""

import base64
import hashlib
import http.client
import multiprocessing
import os
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel import DEADLINE, Panel, wait_for  # noqa: E402

WEB = os.environ.get('KAVLET_WEB_PATH', 'kavlet-web')
SIM = os.environ.get('KAVLET_SIM_PATH', 'kavlet-sim')
PASSWORD = 'correct horse 1'
USERS = {name: ('operator', PASSWORD) for name in ('jana', 'target1', 'target2', 'target3', 'target4')}
USERS['petr'] = ('viewer', PASSWORD)
MIB = 1024 * 1024
# Built with the sanitizers (the CI's second suite), the panel holds their
# shadow memory and runs several times slower: the same bounds, scaled.
SANITIZED = 'ASAN_OPTIONS' in os.environ
SCALE = 8 if SANITIZED else 1
# What the panel may hold, whatever it is sent; how soon an operator is
# answered once an attack ends, and while it goes on.
MOST_RESIDENT = 64 * MIB * SCALE
ANSWER_AFTER = 0.050 * SCALE
ANSWER_DURING = 1.0 * SCALE
# The limits as the panel states them.
HEAD = 16 * 1024
BODY = 64 * 1024
PER_ADDRESS = 16
MOST_CONNECTIONS = 256
UNANSWERED = object()


def address(group, n):
    """A loopback address of its own for each attacker: 127.0.<group>.<n>."""
    return '127.0.%d.%d' % (group, n)


class Server:
    """One panel on the simulator, its operator's session, and its memory."""

    def __init__(self, https):
        self.panel = Panel(WEB, SIM, USERS, https=https)
        self.panel.start_sim()
        self.panel.start('--device', self.panel.device)
        self.https = https
        self.port = self.panel.port
        self.origin = '%s://127.0.0.1:%d' % ('https' if https else 'http', self.port)
        self.operator = None
        self.cookie = self.login('jana', PASSWORD)[1]
        assert self.cookie, 'the operator could not log in'

    def context(self):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return context

    def connect(self, source=None, timeout=DEADLINE, handshake=True):
        raw = socket.create_connection(('127.0.0.1', self.port), timeout=timeout,
                                       source_address=(source, 0) if source else None)
        if self.https and handshake:
            return self.context().wrap_socket(raw)
        return raw

    def client(self, source=None):
        if self.https:
            return http.client.HTTPSConnection('127.0.0.1', self.port, timeout=DEADLINE, context=self.context(),
                                               source_address=(source, 0) if source else None)
        return http.client.HTTPConnection('127.0.0.1', self.port, timeout=DEADLINE,
                                          source_address=(source, 0) if source else None)

    def http(self, method, path, body=None, headers=None, source=None):
        """One request through the standard client: status, headers, body."""
        connection = self.client(source)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def login(self, user, password, source=None):
        status, headers, _ = self.http('POST', '/login', urllib.parse.urlencode({'user': user, 'password': password}),
                                       {'Content-Type': 'application/x-www-form-urlencoded', 'Origin': self.origin},
                                       source)
        cookie = headers.get('Set-Cookie', '').split(';')[0]
        return status, cookie

    def basic(self, user, password, source=None):
        token = base64.b64encode(('%s:%s' % (user, password)).encode()).decode()
        return self.http('GET', '/api/module', None, {'Authorization': 'Basic ' + token}, source)[0]

    def operator_seconds(self):
        """How long the operator's GET /api/module takes, on the connection
        the operator's browser keeps (made anew when the panel closed it)."""
        for attempt in (1, 2):
            if self.operator is None:
                self.operator = self.client()
                self.operator.connect()
            started = time.monotonic()
            try:
                self.operator.request('GET', '/api/module', headers={'Cookie': self.cookie})
                answer = self.operator.getresponse()
                answer.read()
            except (OSError, http.client.HTTPException):
                self.operator.close()
                self.operator = None
                continue
            assert answer.status == 200, answer.status
            return time.monotonic() - started
        raise AssertionError('the operator was not answered')

    def resident(self, field='VmRSS'):
        with open('/proc/%d/status' % self.panel.server.pid) as status:
            for line in status:
                if line.startswith(field + ':'):
                    return int(line.split()[1]) * 1024
        raise AssertionError('no ' + field)

    def close(self):
        self.panel.close()


SERVERS = {}
WATCHES = []


def setUpModule():
    SERVERS['http'] = Server(https=False)
    SERVERS['https'] = Server(https=True)
    start_watches(SERVERS['http'])


def tearDownModule():
    for watch in WATCHES:
        watch.stop()
    for server in SERVERS.values():
        server.close()


def read_answer(sock, head=False):
    """Status, headers and body of one answer; UNANSWERED when the panel
    closed without one."""
    data = b''
    try:
        while b'\r\n\r\n' not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return UNANSWERED, {}, b''
            data += chunk
    except (ConnectionResetError, BrokenPipeError, ssl.SSLError):
        return UNANSWERED, {}, b''
    top, _, rest = data.partition(b'\r\n\r\n')
    lines = top.decode('latin-1').split('\r\n')
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        key, _, value = line.partition(':')
        headers[key.strip().lower()] = value.strip()
    length = 0 if head else int(headers.get('content-length', 0))
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return status, headers, rest


def closed(sock, within=2.0):
    """Whether the panel ends the connection within the time."""
    sock.settimeout(within)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except (socket.timeout, TimeoutError):
        return False
    except (ConnectionResetError, BrokenPipeError, ssl.SSLError, OSError):
        return True


def rest_of(sock, within):
    """What else the panel sends before it closes; None when it has not
    closed within the time."""
    sock.settimeout(within)
    rest = b''
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return rest
            rest += chunk
    except (socket.timeout, TimeoutError):
        return None
    except (ConnectionResetError, BrokenPipeError, ssl.SSLError, OSError):
        return rest


def served(server, source):
    """Whether a request from the address is answered."""
    try:
        return server.http('GET', '/static/panel.css', source=source)[0] == 200
    except (OSError, http.client.HTTPException):
        return False


def send_until_closed(sock, head, piece, most):
    """Sends the head, then pieces, until the panel closes or most bytes went."""
    sent = 0
    try:
        sock.sendall(head)
        while sent < most:
            sock.sendall(piece)
            sent += len(piece)
    except (ConnectionResetError, BrokenPipeError, ssl.SSLError, OSError):
        pass
    return sent


class Watch:
    """A connection left alone from the start, and when the panel ended it."""

    def __init__(self, name, sock, answer_pings=False):
        self.name = name
        self.sock = sock
        self.answer_pings = answer_pings
        self.started = time.monotonic()
        self.ended = None
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        self.sock.settimeout(0.5)
        pending = b''
        while not self._stop:
            try:
                chunk = self.sock.recv(65536)
            except (socket.timeout, TimeoutError):
                continue
            except OSError:
                chunk = b''
            if not chunk:
                self.ended = time.monotonic()
                return
            pending += chunk
            if self.answer_pings:
                pending = self._pong(pending)

    def _pong(self, pending):
        # Server frames are not masked: FIN|opcode, length (< 126 here), payload.
        while len(pending) >= 2:
            length = pending[1] & 0x7f
            if length >= 126:
                extra = 2 if length == 126 else 8
                if len(pending) < 2 + extra:
                    break
                length = int.from_bytes(pending[2:2 + extra], 'big')
                start = 2 + extra
            else:
                start = 2
            if len(pending) < start + length:
                break
            opcode, payload = pending[0] & 0x0f, pending[start:start + length]
            pending = pending[start + length:]
            if opcode == 0x9:
                self.sock.sendall(masked(0xA, payload))
        return pending

    def lasted(self):
        return None if self.ended is None else self.ended - self.started

    def stop(self):
        self._stop = True
        self._thread.join(timeout=5)
        self.sock.close()


def masked(opcode, payload, fin=True, announced=None):
    """A client's frame: masked, as a browser sends it."""
    length = len(payload) if announced is None else announced
    head = bytes([(0x80 if fin else 0) | opcode])
    if length < 126:
        head += bytes([0x80 | length])
    elif length < 65536:
        head += bytes([0x80 | 126]) + length.to_bytes(2, 'big')
    else:
        head += bytes([0x80 | 127]) + length.to_bytes(8, 'big')
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def live(server, cookie, origin=None, source=None, path='/live'):
    """A live connection's handshake: the socket and the status answered."""
    sock = server.connect(source)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(('GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n'
                  'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\nOrigin: %s\r\nCookie: %s\r\n\r\n'
                  % (path, server.port, key, origin or server.origin, cookie)).encode())
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return sock, None
        data += chunk
    status = int(data.split(b' ', 2)[1])
    if status == 101:
        accept = base64.b64encode(hashlib.sha1((key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').encode()).digest())
        assert accept in data, data
    return sock, status


def start_watches(server):
    """What takes a minute to be seen: started once, checked at the end."""
    idle = server.connect()
    idle.sendall(b'GET /static/panel.css HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n' % server.port)
    assert read_answer(idle)[0] == 200
    WATCHES.append(Watch('idle keep-alive', idle))
    silent_tls = SERVERS['https'].connect(handshake=False)
    WATCHES.append(Watch('silent TLS handshake', silent_tls))
    dead, status = live(server, server.cookie)
    assert status == 101, status
    WATCHES.append(Watch('a live peer that never answers a ping', dead))
    alive, status = live(server, server.cookie)
    assert status == 101, status
    WATCHES.append(Watch('a live peer that answers its pings', alive, answer_pings=True))


class Attacks:
    """Each attack against one panel; the subclasses say which."""

    scheme = None

    @classmethod
    def setUpClass(cls):
        cls.server = SERVERS[cls.scheme]

    def assertHealthy(self, during=False):
        """The panel holds little and answers its operator at once."""
        self.assertLess(self.server.resident(), MOST_RESIDENT)
        limit = ANSWER_DURING if during else ANSWER_AFTER
        times = sorted(self.server.operator_seconds() for _ in range(5))
        self.assertLess(statistics.median(times), limit, times)

    def test_silent_connections_do_not_stop_it(self):
        # Sixty connections that say nothing, from four addresses, held a
        # second and closed: the panel goes on answering.
        held = [self.server.connect(address(10, n % 4 + 1), handshake=False) for n in range(60)]
        time.sleep(1)
        for sock in held:
            sock.close()
        self.assertHealthy()

    def test_sixteen_connections_an_address(self):
        source = address(11, 1)
        held = [self.server.connect(source, handshake=False) for _ in range(PER_ADDRESS)]
        try:
            # The seventeenth is closed at once, before it sends anything.
            extra = self.server.connect(source, handshake=False)
            self.assertTrue(closed(extra, within=5.0))
            extra.close()
            # Another address is served, and so is the operator.
            status = self.server.http('GET', '/static/panel.css', source=address(11, 2))[0]
            self.assertEqual(status, 200)
            self.assertHealthy(during=True)
        finally:
            for sock in held:
                sock.close()
        # Their places are free again once they are gone.
        wait_for(lambda: served(self.server, source), 'the address to be served again')

    def test_a_body_is_refused_before_it_is_read(self):
        cases = [
            ('announced 200 MB to the login', b'POST /login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: '
             b'application/x-www-form-urlencoded\r\nContent-Length: 209715200\r\n\r\n', b'', 0, 413),
            ('200 MB sent to a relay', b'POST /api/relay/1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: '
             b'application/json\r\nContent-Length: 209715200\r\n\r\n', b'x' * 65536, 200 * MIB, 413),
            ('100 MB chunked', b'POST /login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nTransfer-Encoding: chunked\r\n\r\n',
             b'10000\r\n' + b'x' * 65536 + b'\r\n', 100 * MIB, 413),
            ('a 100 MB header', b'GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Big: ', b'x' * 65536, 100 * MIB, 431),
            ('a 20 MB address', b'GET /', b'a' * 65536, 20 * MIB, 414),
            ('5000 headers', b'GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n' + b''.join(
                b'X-%d: x\r\n' % n for n in range(5000)) + b'\r\n', b'', 0, 431),
        ]
        before = self.server.resident()
        for name, head, piece, most, expected in cases:
            with self.subTest(name):
                sock = self.server.connect(address(12, 1))
                head = head % self.server.port if b'%d' in head else head
                sent = send_until_closed(sock, head, piece, most)
                status = read_answer(sock)[0]
                self.assertIn(status, (expected, UNANSWERED))
                self.assertTrue(closed(sock))
                if most:
                    # Cut off long before the end, not read to it.
                    self.assertLess(sent, most)
                sock.close()
                self.assertLess(self.server.resident(), max(before, 24 * MIB) + 8 * MIB * SCALE)
        self.assertHealthy()

    def test_bodies_held_by_idle_attackers(self):
        # Four connections send a body's worth each and then say nothing:
        # nothing beyond the limit is kept for them.
        before = self.server.resident()
        held = []
        for n in range(4):
            sock = self.server.connect(address(13, n + 1))
            sock.sendall(b'POST /api/relay/1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n'
                         b'Content-Length: %d\r\n\r\n' % (self.server.port, BODY) + b'x' * (BODY - 1))
            held.append(sock)
        time.sleep(0.5)
        self.assertLess(self.server.resident() - before, 4 * MIB * SCALE)
        self.assertHealthy(during=True)
        for sock in held:
            sock.close()

    def test_slow_requests_are_cut_off(self):
        # One byte a second: each is answered 408 and closed once its head
        # has taken the panel's ten seconds, the operator served meanwhile.
        slow = [self.server.connect(address(14, n % 3 + 1)) for n in range(30)]
        for sock in slow:
            sock.setblocking(False)
        started = time.monotonic()
        request = b'GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: ' % self.server.port
        ended = {}
        answers = []
        step = 0
        while len(ended) < len(slow) and time.monotonic() - started < 20:
            for n, sock in enumerate(slow):
                if n in ended:
                    continue
                try:
                    sock.send(request[step:step + 1] if step < len(request) else b'x')
                    # Never blocks: what TLS sends besides an answer is no end.
                    answer = sock.recv(65536)
                    answers.append(int(answer.split(b' ', 2)[1]) if answer.startswith(b'HTTP/1.1 ') else UNANSWERED)
                    ended[n] = time.monotonic() - started
                except (ssl.SSLWantReadError, BlockingIOError):
                    pass
                except OSError:
                    ended[n] = time.monotonic() - started
            if step % 4 == 0:
                self.assertLess(self.server.operator_seconds(), ANSWER_DURING)
            step += 1
            time.sleep(1)
        self.assertEqual(len(ended), len(slow), 'connections left open after 20 s')
        self.assertTrue(all(8.0 <= seconds <= 14.0 for seconds in ended.values()), sorted(ended.values()))
        self.assertTrue(set(answers) <= {408, UNANSWERED}, answers)
        for sock in slow:
            sock.close()
        self.assertHealthy()

    def test_strict_http(self):
        host = b'Host: 127.0.0.1:%d\r\n' % self.server.port
        json_head = b'Content-Type: application/json\r\n'
        cases = [
            ('length with chunked, and a request behind', b'POST /api/relay/1 HTTP/1.1\r\n' + host + json_head +
             b'Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /api/module HTTP/1.1\r\n' + host +
             b'\r\n', 400, True),
            ('two lengths', b'POST /login HTTP/1.1\r\n' + host + b'Content-Length: 1\r\nContent-Length: 2\r\n\r\nxx',
             400, True),
            ('xchunked', b'POST /login HTTP/1.1\r\n' + host + b'Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n', 400, True),
            ('a negative length', b'POST /login HTTP/1.1\r\n' + host + b'Content-Length: -1\r\n\r\n', 400, True),
            ('the longest length', b'POST /login HTTP/1.1\r\n' + host + b'Content-Length: 18446744073709551615\r\n\r\n',
             413, True),
            ('HTTP/1.0', b'GET /static/panel.css HTTP/1.0\r\n' + host + b'\r\n', 200, True),
            ('Connection: close', b'GET /static/panel.css HTTP/1.1\r\n' + host + b'Connection: close\r\n\r\n', 200, True),
            ('keep-alive', b'GET /static/panel.css HTTP/1.1\r\n' + host + b'\r\n', 200, False),
        ]
        for name, request, expected, closes in cases:
            with self.subTest(name):
                sock = self.server.connect(address(15, 1))
                sock.sendall(request)
                status, _, _ = read_answer(sock)
                self.assertEqual(status, expected)
                # Nothing behind a refused request is answered.
                rest = rest_of(sock, within=1.0)
                self.assertNotIn(b'HTTP/', rest or b'')
                self.assertEqual(rest is not None, closes)
                sock.close()
        # HEAD: the headers alone, with the length the body would have; the
        # answer to a request sent behind it starts right after its head.
        sock = self.server.connect(address(15, 1))
        sock.sendall(b'HEAD /static/panel.css HTTP/1.1\r\n' + host + b'\r\n'
                     b'GET /static/panel.css HTTP/1.1\r\n' + host + b'\r\n')
        status, headers, behind = read_answer(sock, head=True)
        self.assertEqual(status, 200)
        self.assertGreater(int(headers['content-length']), 0)
        while len(behind) < len(b'HTTP/1.1 200'):
            chunk = sock.recv(65536)
            self.assertTrue(chunk, 'closed after the HEAD')
            behind += chunk
        self.assertTrue(behind.startswith(b'HTTP/1.1 200'), behind[:40])
        sock.close()

    def test_a_switch_takes_json_only(self):
        operator = {'Cookie': self.server.cookie, 'Origin': self.server.origin}
        json_type = {'Content-Type': 'application/json'}
        cases = [
            ('a form', '/api/relay/1', 'state=ON', {'Content-Type': 'application/x-www-form-urlencoded'}, 415),
            ('plain text', '/api/relay/1', '{"state":"ON"}', {'Content-Type': 'text/plain'}, 415),
            ('no type', '/api/relay/1', '{"state":"ON"}', {}, 415),
            ('a key twice', '/api/relay/1', '{"state":"OFF","state":"ON"}', json_type, 400),
            ('relay 01', '/api/relay/01', '{"state":"ON"}', json_type, 404),
            ('relay +1', '/api/relay/+1', '{"state":"ON"}', json_type, 404),
            ('relay %201', '/api/relay/%201', '{"state":"ON"}', json_type, 404),
            ('relay 5', '/api/relay/5', '{"state":"ON"}', json_type, 404),
        ]
        before = len(self.server.panel.received())
        for name, path, body, headers, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.server.http('POST', path, body, dict(operator, **headers))[0], expected)
        self.assertNotIn('*R1', self.server.panel.received()[before:])

    def test_only_its_own_host_names(self):
        evil = 'evil.example:%d' % self.server.port
        evil_origin = '%s://%s' % ('https' if self.server.https else 'http', evil)
        status = self.server.http('POST', '/login', 'user=jana&password=' + urllib.parse.quote(PASSWORD),
                                  {'Host': evil, 'Origin': evil_origin,
                                   'Content-Type': 'application/x-www-form-urlencoded'})[0]
        self.assertEqual(status, 421)
        before = len(self.server.panel.received())
        status = self.server.http('POST', '/api/relay/1', '{"state":"ON"}',
                                  {'Host': evil, 'Origin': evil_origin, 'Cookie': self.server.cookie,
                                   'Content-Type': 'application/json'})[0]
        self.assertEqual(status, 421)
        # The page's own host, with another site's origin: refused too.
        status = self.server.http('POST', '/api/relay/1', '{"state":"ON"}',
                                  {'Origin': evil_origin, 'Cookie': self.server.cookie,
                                   'Content-Type': 'application/json'})[0]
        self.assertEqual(status, 403)
        self.assertNotIn('*R1', self.server.panel.received()[before:])
        # localhost is the panel's on loopback.
        status = self.server.http('GET', '/api/module', None,
                                  {'Host': 'localhost:%d' % self.server.port, 'Cookie': self.server.cookie})[0]
        self.assertEqual(status, 200)

    def test_guesses_wait_per_user_and_per_address(self):
        # Four wrong for an operator, then a viewer's right one, again and
        # again: the operator's failures add up all the same.
        source = address(20, 1)
        statuses = []
        for _ in range(3):
            for _ in range(4):
                statuses.append(self.server.login('target1', 'wrong', source)[0])
            statuses.append(self.server.login('petr', PASSWORD, source)[0])
        self.assertIn(429, statuses)
        self.assertEqual(self.server.login('target1', PASSWORD, address(20, 2))[0], 429)
        # Other users are not held.
        self.assertEqual(self.server.login('target4', PASSWORD, address(20, 3))[0], 303)
        # Spread over 25 addresses, a user's failures still make it wait,
        # through Basic as through the form.
        for n in range(25):
            self.server.basic('target2', 'wrong', address(21, n + 1))
        self.assertEqual(self.server.basic('target2', PASSWORD, address(21, 99)), 429)
        self.assertEqual(self.server.login('target2', PASSWORD, address(21, 98))[0], 429)
        # And an address that guessed for many users waits whatever name it gives.
        for n in range(5):
            self.server.login('nobody%d' % n, 'wrong', address(22, 1))
        self.assertEqual(self.server.login('target4', PASSWORD, address(22, 1))[0], 429)

    def test_guessers_do_not_slow_the_operator(self):
        # Three guessers, each a process of its own (so that they do not
        # slow this one's timing), names and addresses of their own so that
        # every try costs a check.
        stop = multiprocessing.Event()
        answers = multiprocessing.Queue()

        def guess(n):
            tries = 0
            seen = set()
            while not stop.is_set():
                tries += 1
                seen.add(self.server.basic('guess-%d-%d' % (n, tries), 'wrong', address(23 + n, tries % 200 + 1)))
            answers.put(sorted(seen))

        guessers = [multiprocessing.Process(target=guess, args=(n,), daemon=True) for n in range(3)]
        for guesser in guessers:
            guesser.start()
        try:
            time.sleep(0.5)
            times = [self.server.operator_seconds() for _ in range(10)]
        finally:
            stop.set()
            seen = set()
            for guesser in guessers:
                seen.update(answers.get(timeout=DEADLINE))
                guesser.join(timeout=DEADLINE)
        self.assertLess(statistics.median(times), ANSWER_AFTER, times)
        # More checks than two at once are refused with a time to come back.
        self.assertIn(429, seen)
        self.assertLess(self.server.resident('VmHWM'), MOST_RESIDENT)

    def test_live_connections_are_bounded(self):
        cookie = self.server.login('target4', PASSWORD, address(24, 1))[1]
        held = []
        try:
            for n in range(16):
                sock, status = live(self.server, cookie, source=address(24, 2))
                self.assertEqual(status, 101, n)
                held.append(sock)
            sock, status = live(self.server, cookie, source=address(24, 2))
            self.assertEqual(status, 429)
            sock.close()
        finally:
            for sock in held:
                sock.close()
        wait_for(lambda: live(self.server, cookie)[1] == 101, 'a place for a live connection again')
        # A message bigger than a page ever sends closes its connection.
        sock, status = live(self.server, cookie)
        self.assertEqual(status, 101)
        sock.sendall(masked(0x1, b'x' * 5000))
        self.assertTrue(closed(sock, within=5.0))
        sock.close()
        # Frames announcing a megabyte each, never finished: closed, not kept.
        before = self.server.resident()
        for n in range(20):
            sock, status = live(self.server, cookie)
            self.assertEqual(status, 101)
            try:
                sock.sendall(masked(0x1, b'x' * 1000, fin=False, announced=MIB))
            except OSError:
                pass
            self.assertTrue(closed(sock, within=5.0))
            sock.close()
        self.assertLess(self.server.resident() - before, 4 * MIB * SCALE)
        # Made and ended again and again, twice the panel's connections in
        # all, they leave nothing counted behind.
        for n in range(2 * MOST_CONNECTIONS):
            sock, status = live(self.server, cookie, source=address(25, n % 10 + 1))
            self.assertEqual(status, 101, n)
            sock.close()
        self.assertHealthy()

    def test_the_log_cannot_be_flooded(self):
        path = '/' + '\x1b[31m' + 'a' * 10000
        status = self.server.http('POST', urllib.parse.quote(path, safe='/['), '{}',
                                  {'Origin': 'http://evil.example', 'Content-Type': 'application/json'})[0]
        self.assertEqual(status, 403)
        line = wait_for(lambda: next((line for line in self.server.panel.log.lines if 'another origin' in line
                                      and '%1B' in line), None), 'the refusal in the log')
        self.assertLessEqual(len(line.encode()), 1024)
        self.assertLess(line.count('a'), 300)
        # A control character in a name is written escaped, and the name cut.
        self.assertEqual(self.server.login('\x1b[2J' + 'b' * 5000, 'wrong', address(26, 1))[0], 401)
        line = wait_for(lambda: next((line for line in self.server.panel.log.lines if 'refused a login' in line
                                      and '[2J' in line), None), 'the refused login in the log')
        self.assertIn('\\x1b[2J', line)
        self.assertLess(line.count('b'), 300)
        self.assertFalse(any('\x1b' in line for line in self.server.panel.log.lines))


class AttacksOnHttp(Attacks, unittest.TestCase):
    scheme = 'http'

    def test_the_descriptor_limit_is_never_reached(self):
        # A panel allowed 96 descriptors keeps 64 for itself: 32 connections.
        panel = Panel(WEB, SIM, {'jana': ('operator', PASSWORD)})
        try:
            panel.start_sim()
            panel.start('--device', panel.device, nofile=96)
            held = []
            for n in range(100):
                try:
                    held.append(socket.create_connection(('127.0.0.1', panel.port), timeout=DEADLINE,
                                                         source_address=(address(30, n // 10 + 1), 0)))
                except OSError:
                    pass
            time.sleep(0.5)
            open_ones = [sock for sock in held if not closed(sock, within=0.05)]
            self.assertLessEqual(len(open_ones), 32)
            # Every connection over the limit was accepted and closed: the
            # panel does not spin on its queue.
            with open('/proc/%d/stat' % panel.server.pid) as stat:
                before = sum(int(x) for x in stat.read().split()[13:15])
            time.sleep(2)
            with open('/proc/%d/stat' % panel.server.pid) as stat:
                after = sum(int(x) for x in stat.read().split()[13:15])
            self.assertLess((after - before) / os.sysconf('SC_CLK_TCK'), 0.2)
            for sock in held:
                sock.close()
            def reachable():
                try:
                    connection = http.client.HTTPConnection('127.0.0.1', panel.port, timeout=5)
                    connection.request('GET', '/static/panel.css')
                    return connection.getresponse().status == 200
                except (OSError, http.client.HTTPException):
                    return False
            wait_for(reachable, 'the panel to be reachable again')
        finally:
            panel.close()


class AttacksOnHttps(Attacks, unittest.TestCase):
    scheme = 'https'

    def test_only_forward_secret_suites(self):
        def handshake(configure):
            context = self.server.context()
            configure(context)
            try:
                with context.wrap_socket(socket.create_connection(('127.0.0.1', self.server.port), timeout=DEADLINE)):
                    return True
            except (ssl.SSLError, OSError):
                return False

        def tls12(context, ciphers=None):
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            if ciphers:
                context.set_ciphers(ciphers)

        self.assertTrue(handshake(lambda c: None))
        self.assertTrue(handshake(lambda c: tls12(c, 'ECDHE-RSA-AES128-GCM-SHA256')))
        self.assertTrue(handshake(lambda c: tls12(c, 'ECDHE-RSA-CHACHA20-POLY1305')))
        for weak in ('AES128-SHA', 'ECDHE-RSA-AES128-SHA', 'AES128-GCM-SHA256', 'DHE-RSA-AES128-GCM-SHA256'):
            with self.subTest(weak):
                self.assertFalse(handshake(lambda c: tls12(c, weak + ':@SECLEVEL=0')))

        def tls11(context):
            context.minimum_version = ssl.TLSVersion.TLSv1_1
            context.maximum_version = ssl.TLSVersion.TLSv1_1
            context.set_ciphers('ALL:@SECLEVEL=0')
        self.assertFalse(handshake(tls11))

    def test_silent_handshakes_end_in_ten_seconds(self):
        held = [self.server.connect(address(31, n % 4 + 1), handshake=False) for n in range(60)]
        started = time.monotonic()
        ended = [closed(sock, within=15.0) for sock in held]
        self.assertTrue(all(ended))
        self.assertLess(time.monotonic() - started, 16)
        for sock in held:
            sock.close()
        self.assertHealthy()


class Configuration(unittest.TestCase):
    """What the panel refuses at its start, naming the file and the reason."""

    def start(self, panel, *arguments):
        result = subprocess.run([WEB, '--config', panel.config] + list(arguments or ['--device', panel.device]),
                                capture_output=True, text=True, env=panel.env, timeout=DEADLINE)
        return result.returncode, result.stderr

    def test_refused_at_the_start(self):
        panel = Panel(WEB, SIM, {'jana': ('operator', PASSWORD)}, https=True)
        try:
            other_key = os.path.join(panel.home, 'other.pem')
            subprocess.run(['openssl', 'genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048', '-out',
                            other_key], check=True, capture_output=True)
            encrypted = os.path.join(panel.home, 'encrypted.pem')
            subprocess.run(['openssl', 'pkey', '-in', panel.key, '-aes256', '-passout', 'pass:secret', '-out',
                            encrypted], check=True, capture_output=True)
            with open(panel.config) as f:
                good = f.read()
            users = good[good.index('[Users]'):]
            web = good[:good.index('[Users]')]
            hash_line = users.splitlines()[1]
            cases = [
                ('a key of another certificate', web.replace(panel.key, other_key) + users, 0o600, other_key,
                 'does not belong to the certificate'),
                ('a missing key', web.replace(panel.key, panel.key + '.gone') + users, 0o600, panel.key + '.gone',
                 'No such file'),
                ('an encrypted key', web.replace(panel.key, encrypted) + users, 0o600, encrypted, 'encrypted'),
                ('users its group may change', good, 0o620, panel.config, 'read or change'),
                ('users others may change', good, 0o602, panel.config, 'read or change'),
                ('a user twice', good + hash_line + '\n', 0o600, panel.config, 'there twice'),
                ('a line without =', good + 'petr\n', 0o600, panel.config, 'not NAME=ROLE:HASH'),
                ('a hash that is none', web + '[Users]\njana=operator:$argon2id$garbage\n', 0o600, panel.config,
                 'no Argon2id hash'),
            ]
            for name, text, mode, named, reason in cases:
                with self.subTest(name):
                    with open(panel.config, 'w') as f:
                        f.write(text)
                    os.chmod(panel.config, mode)
                    status, error = self.start(panel)
                    self.assertEqual(status, 2, error)
                    self.assertIn(named, error)
                    self.assertIn(reason, error)
        finally:
            panel.close()

    def test_every_address_takes_ipv4_too(self):
        panel = Panel(WEB, SIM, {'jana': ('operator', PASSWORD)}, https=True, listen='[::]:0')
        try:
            panel.start_sim()
            panel.start('--device', panel.device)
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            for host in ('127.0.0.1', '::1'):
                with self.subTest(host):
                    connection = http.client.HTTPSConnection(host, panel.port, timeout=DEADLINE, context=context)
                    connection.request('GET', '/static/panel.css', headers={'Host': 'localhost:%d' % panel.port})
                    self.assertEqual(connection.getresponse().status, 200)
                    connection.close()
        finally:
            panel.close()


class WaitsOfAMinute(unittest.TestCase):
    """Checked last: the watches began as the panels started."""

    def test_idle_and_dead_connections_end_in_a_minute(self):
        by_name = {watch.name: watch for watch in WATCHES}
        alive = by_name['a live peer that answers its pings']
        wait_for(lambda: by_name['idle keep-alive'].ended and by_name['a live peer that never answers a ping'].ended
                 and time.monotonic() - alive.started > 65, 'the idle connection and the dead live one to end', timeout=90)
        self.assertGreater(by_name['idle keep-alive'].lasted(), 55)
        self.assertLess(by_name['idle keep-alive'].lasted(), 75)
        self.assertLess(by_name['a live peer that never answers a ping'].lasted(), 70)
        self.assertGreater(by_name['silent TLS handshake'].lasted(), 8)
        self.assertLess(by_name['silent TLS handshake'].lasted(), 15)
        self.assertIsNone(alive.ended, 'a live peer that answers was dropped after %s s' % alive.lasted())


if __name__ == '__main__':
    unittest.main(verbosity=2)
