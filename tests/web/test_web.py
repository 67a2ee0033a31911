#!/usr/bin/env python3
"""kavlet-web in a real browser (Debian's Chromium, headless) against the
simulated module: the login, the live page, the server's refusals."""

import http.client
import json
import os
import ssl
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel import DEADLINE, Broker, Panel, browser, wait_for  # noqa: E402

WEB = os.environ.get('KAVLET_WEB_PATH', 'kavlet-web')
SIM = os.environ.get('KAVLET_SIM_PATH', 'kavlet-sim')
BRIDGE = os.environ.get('KAVLET_MQTT_PATH', 'kavlet-mqtt')
CTL = os.environ.get('KAVLETCTL_PATH', 'kavletctl')
# Relay 2's schedule fires half a day from now: never while the tests run.
SCHEDULED = time.strftime('%H:%M', time.localtime(time.time() + 12 * 3600))
CHANNELS = 'Relay4Name=Čerpadlo\nRelay4AutoOffSeconds=600\nRelay2Schedule=daily %s on\n' % SCHEDULED
# Every file the page uses is the panel's own; nothing inline runs.
CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
       "form-action 'self'; frame-ancestors 'none'; base-uri 'none'")
# What a script's switch sends with its body.
JSON = {'Content-Type': 'application/json'}
OPERATOR = ('operator', 'correct horse 1')
VIEWER = ('viewer', 'battery staple 2')


def safe_script(page, script):
    """The script's value; None while the page is between two loads."""
    from selenium.common.exceptions import JavascriptException
    try:
        return page.execute_script(script)
    except JavascriptException:
        return None


def request(panel, method, path, body=None, headers=None, context=None):
    """One request, as a script sends it: status, headers and body."""
    host, port = '127.0.0.1', panel.port
    if panel.https:
        connection = http.client.HTTPSConnection(host, port, timeout=DEADLINE, context=context)
    else:
        connection = http.client.HTTPConnection(host, port, timeout=DEADLINE)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read().decode()
    finally:
        connection.close()


def login_cookie(panel, user, password, context=None):
    """The session cookie of a login through the form, as a browser posts it."""
    origin = panel.url.rstrip('/')
    status, headers, _ = request(panel, 'POST', '/login',
                                 urllib.parse.urlencode({'user': user, 'password': password}),
                                 {'Content-Type': 'application/x-www-form-urlencoded', 'Origin': origin},
                                 context)
    if status != 303:
        return None
    return headers['Set-Cookie'].split(';')[0]


class WebPanel(unittest.TestCase):
    """One server and one browser for the class; each test logs in anew."""

    @classmethod
    def setUpClass(cls):
        # Cleaned up also when the start fails: nothing is left behind.
        cls.panel = Panel(WEB, SIM, {'jana': OPERATOR, 'petr': VIEWER}, channels=CHANNELS)
        cls.addClassCleanup(cls.panel.close)
        # A power cut long enough to be seen on a busy machine.
        cls.panel.start_sim('--power-cycle', '8000')
        cls.panel.start('--device', cls.panel.device)
        cls.browser = browser()
        cls.addClassCleanup(cls.browser.quit)

    def setUp(self):
        self.browser.delete_all_cookies()

    def log_in(self, user, password):
        from selenium.webdriver.common.by import By
        self.browser.get(self.panel.url)
        self.browser.find_element(By.ID, 'user').send_keys(user)
        self.browser.find_element(By.ID, 'password').send_keys(password)
        self.browser.find_element(By.ID, 'login').click()

    def js(self, script, *arguments):
        """The script's value; None while the page is between two loads."""
        from selenium.common.exceptions import JavascriptException
        try:
            return self.browser.execute_script(script, *arguments)
        except JavascriptException:
            return None

    def relay(self, number):
        return self.js("return document.querySelectorAll('[role=switch]')[%d]" % (number - 1))

    def lamp_names(self):
        return self.js("return Array.from(document.querySelectorAll('#lamps li')).map(e => e.getAttribute('aria-label'))")

    def wait_live(self):
        wait_for(lambda: self.js("const s = document.getElementById('status'); return s && s.dataset.link")
                 == 'answering',
                 'the page to show the module answering')

    def test_login_refused_then_accepted(self):
        self.log_in('jana', 'wrong password')
        refused = wait_for(lambda: self.js("const e = document.getElementById('login-error');"
                                           "return e && !e.hidden && e.textContent"), 'the refusal')
        # An unknown user is told exactly the same.
        self.log_in('nobody', 'wrong password')
        self.assertEqual(wait_for(lambda: self.js("return document.getElementById('login-error').textContent"),
                                  'the refusal'), refused)
        self.log_in('jana', OPERATOR[1])
        self.wait_live()
        self.assertEqual(len(self.lamp_names()), 4)
        cookie = self.browser.get_cookie('kavlet')
        self.assertTrue(cookie['httpOnly'])
        self.assertEqual(cookie['sameSite'], 'Strict')
        self.assertGreaterEqual(len(cookie['value']), 22)  # at least 128 bits
        log = self.panel.log.text()
        self.assertNotIn(OPERATOR[1], log)
        self.assertNotIn('wrong password', log)
        self.assertNotIn(cookie['value'], log)

    def test_lamps_follow_reports_and_a_click_switches(self):
        self.log_in('jana', OPERATOR[1])
        self.wait_live()
        self.assertEqual(self.lamp_names()[1], 'Input 2: off')
        self.panel.key('b')
        wait_for(lambda: self.lamp_names()[1] == 'Input 2: on', 'input 2 shown on')
        relay = self.relay(1)
        self.assertEqual(relay.get_attribute('aria-label'), 'Relay 1')
        self.assertEqual(relay.get_attribute('aria-checked'), 'false')
        wait_for(relay.is_enabled, 'relay 1 switchable')
        before = self.panel.received().count('*R1')
        relay.click()
        wait_for(lambda: self.panel.received().count('*R1') == before + 1, 'the module to receive *R1')
        wait_for(lambda: self.relay(1).get_attribute('aria-checked') == 'true', 'relay 1 shown on')
        # Its event names the panel and who clicked.
        wait_for(lambda: 'web (jana@127.0.0.1)' in self.js("return document.getElementById('events').textContent"),
                 'the event of the click')
        self.relay(1).click()
        wait_for(lambda: self.relay(1).get_attribute('aria-checked') == 'false', 'relay 1 shown off')

    def test_names_time_left_and_next_switch(self):
        self.log_in('jana', OPERATOR[1])
        self.wait_live()
        pump = self.relay(4)
        self.assertEqual(pump.get_attribute('aria-label'), 'Čerpadlo')
        info = "return document.querySelectorAll('#relays .info')[%d].textContent"
        self.assertRegex(self.js(info % 1), r'^On .*%s \(schedule\)$' % SCHEDULED)
        if pump.get_attribute('aria-checked') == 'false':
            pump.click()
        wait_for(lambda: (self.js(info % 3) or '').startswith('Off in 9 min'), "the pump's time left")
        basic = 'Basic ' + __import__('base64').b64encode(b'jana:' + OPERATOR[1].encode()).decode()
        state = json.loads(request(self.panel, 'GET', '/api/module', None, {'Authorization': basic})[2])
        pump_state = state['channels'][7]
        self.assertEqual((pump_state['name'], pump_state['state']), ('Čerpadlo', 'on'))
        self.assertTrue(500 < pump_state['time_left'] <= 600, pump_state)
        self.assertEqual(state['channels'][5]['next']['state'], 'on')
        self.assertIn('T%s:00' % SCHEDULED, state['channels'][5]['next']['time'])
        self.relay(4).click()
        wait_for(lambda: self.relay(4).get_attribute('aria-checked') == 'false', 'the pump off')
        self.assertEqual(self.js(info % 3), '')

    def test_silent_module_is_unknown(self):
        self.log_in('jana', OPERATOR[1])
        self.wait_live()
        # The module's power cut: silent for a while, then back with every relay off.
        self.panel.key('p')
        wait_for(lambda: self.js("return document.getElementById('status').dataset.link") == 'silent',
                 'the page to say the module is silent')
        states = self.js("return Array.from(document.querySelectorAll('#lamps li, [role=switch]'))"
                         ".map(e => e.dataset.state + (e.disabled === false ? ' enabled' : ''))")
        self.assertEqual(states, ['unknown'] * 8)
        self.assertEqual(self.lamp_names()[2], 'Input 3: unknown')
        self.wait_live()
        wait_for(lambda: self.relay(1).is_enabled(), 'relay 1 switchable again')

    def test_viewer_sees_and_cannot_switch(self):
        from selenium.webdriver.common.by import By
        self.log_in('petr', VIEWER[1])
        self.wait_live()
        self.assertFalse(self.relay(2).is_enabled())
        before = list(self.panel.received())
        # Whatever the page sends, the server decides.
        status = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('api/relay/2', {method: 'POST', body: '{"state":"ON"}'}).then(r => done(r.status));
        """)
        self.assertEqual(status, 403)
        # A viewer's refresh reads every channel and sends no relay anything.
        self.browser.find_element(By.ID, 'refresh').click()
        wait_for(lambda: len(self.panel.received()) >= len(before) + 8, 'the eight reads')
        sent = self.panel.received()[len(before):]
        self.assertTrue(all(command.startswith('*Q') for command in sent), sent)

    def test_forged_requests_are_refused(self):
        origin = self.panel.url.rstrip('/')
        viewer = login_cookie(self.panel, 'petr', VIEWER[1])
        operator = login_cookie(self.panel, 'jana', OPERATOR[1])
        self.assertTrue(viewer and operator)
        on = '{"state":"ON"}'
        cases = [
            ('no session', {'Origin': origin}, 401),
            ("a viewer's cookie", {'Cookie': viewer, 'Origin': origin}, 403),
            ('a foreign origin', {'Cookie': operator, 'Origin': 'http://evil.example'}, 403),
            ('a cookie without origin', {'Cookie': operator}, 403),
            ('a made-up cookie', {'Cookie': 'kavlet=' + 'A' * 43, 'Origin': origin}, 401),
        ]
        before = len(self.panel.received())
        for name, headers, expected in cases:
            with self.subTest(name):
                status, _, _ = request(self.panel, 'POST', '/api/relay/3', on, dict(JSON, **headers))
                self.assertEqual(status, expected)
        self.assertNotIn('*T1', self.panel.received()[before:])
        # The same from the panel's own page switches, and says what the module confirmed.
        status, _, body = request(self.panel, 'POST', '/api/relay/3', on, dict(JSON, Cookie=operator, Origin=origin))
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)['confirmed'], True)
        self.assertEqual(json.loads(body)['state'], 'on')
        status, _, body = request(self.panel, 'POST', '/api/relay/3', '{"state":"OFF"}',
                                  dict(JSON, Cookie=operator, Origin=origin))
        self.assertEqual(status, 200, body)
        # A live connection without a session, or from another origin, is
        # refused at its handshake: nothing of the module is sent.
        upgrade = {'Connection': 'Upgrade', 'Upgrade': 'websocket', 'Sec-WebSocket-Version': '13',
                   'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ=='}
        for name, headers, expected in (('no session', {'Origin': origin}, 401),
                                        ('another origin', {'Cookie': operator, 'Origin': 'http://evil.example'}, 403),
                                        ('the own page', {'Cookie': operator, 'Origin': origin}, 101)):
            with self.subTest(name):
                status, _, _ = request(self.panel, 'GET', '/live', None, dict(upgrade, **headers))
                self.assertEqual(status, expected)
        self.assertIn('refused a live connection from 127.0.0.1: another origin', self.panel.log.text())

    def test_logout_ends_the_session(self):
        operator = login_cookie(self.panel, 'jana', OPERATOR[1])
        origin = self.panel.url.rstrip('/')
        self.assertEqual(request(self.panel, 'GET', '/api/module', None, {'Cookie': operator})[0], 200)
        status, headers, _ = request(self.panel, 'POST', '/logout', '', {'Cookie': operator, 'Origin': origin})
        self.assertEqual(status, 303)
        self.assertIn('Max-Age=0', headers['Set-Cookie'])
        self.assertEqual(request(self.panel, 'GET', '/api/module', None, {'Cookie': operator})[0], 401)

    def test_the_api_for_scripts(self):
        basic = 'Basic ' + __import__('base64').b64encode(b'jana:' + OPERATOR[1].encode()).decode()
        status, _, body = request(self.panel, 'GET', '/api/module', None, {'Authorization': basic})
        self.assertEqual(status, 200)
        state = json.loads(body)
        self.assertEqual(state['link']['state'], 'answering')
        self.assertEqual([(c['kind'], c['number']) for c in state['channels']],
                         [('input', n) for n in range(1, 5)] + [('relay', n) for n in range(1, 5)])
        self.assertTrue(all(c['state'] in ('on', 'off') for c in state['channels']))
        status, _, body = request(self.panel, 'POST', '/api/relay/4', '{"pulse_ms":300}', dict(JSON, Authorization=basic))
        self.assertEqual(status, 200, body)
        wait_for(lambda: self.panel.received().count('*U0') >= 1, 'the pulse to end')
        for body in ('{"state":"MAYBE"}', '{"pulse_ms":0}', 'not json'):
            with self.subTest(body):
                self.assertEqual(request(self.panel, 'POST', '/api/relay/4', body, dict(JSON, Authorization=basic))[0], 400)
        self.assertEqual(request(self.panel, 'POST', '/api/relay/5', '{"state":"ON"}', dict(JSON, Authorization=basic))[0], 404)
        status, _, body = request(self.panel, 'POST', '/api/refresh', '', {'Authorization': basic})
        self.assertEqual(status, 200)
        wrong = 'Basic ' + __import__('base64').b64encode(b'jana:nope').decode()
        self.assertEqual(request(self.panel, 'GET', '/api/module', None, {'Authorization': wrong})[0], 401)

    def test_security_headers_on_every_answer(self):
        # Every kind of answer carries them, exactly: a page, the interface,
        # a static file, an error, a refused live connection.
        basic = 'Basic ' + __import__('base64').b64encode(b'jana:' + OPERATOR[1].encode()).decode()
        upgrade = {'Connection': 'Upgrade', 'Upgrade': 'websocket', 'Sec-WebSocket-Version': '13',
                   'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ=='}
        answers = {
            'the login page': request(self.panel, 'GET', '/'),
            'the interface': request(self.panel, 'GET', '/api/module', None, {'Authorization': basic}),
            'a static file': request(self.panel, 'GET', '/static/panel.js'),
            'an error': request(self.panel, 'GET', '/api/nothing'),
            'a refused live connection': request(self.panel, 'GET', '/live', None, upgrade),
        }
        for name, (status, headers, _) in answers.items():
            with self.subTest(name):
                self.assertEqual(headers.get('X-Content-Type-Options'), 'nosniff')
                self.assertEqual(headers.get('Content-Security-Policy'), CSP)
                self.assertEqual(headers.get('X-Frame-Options'), 'DENY')
                self.assertEqual(headers.get('Referrer-Policy'), 'same-origin')
                self.assertEqual(headers.get('Cache-Control'), 'no-store')
        self.assertEqual(answers['a refused live connection'][0], 401)

    def test_languages(self):
        for language, word in (('cs-CZ,cs;q=0.9,en;q=0.8', 'Přihlášení'), ('en-GB,en', 'Log in'),
                               ('de-DE,en;q=0.5,cs;q=0.3', 'Log in'), ('', 'Přihlášení')):
            with self.subTest(language):
                _, _, body = request(self.panel, 'GET', '/', None, {'Accept-Language': language} if language else {})
                self.assertIn(word, body)

    def test_a_phone_screen(self):
        self.log_in('jana', OPERATOR[1])
        self.wait_live()
        self.panel.key('a')
        wait_for(lambda: self.lamp_names()[0] == 'Input 1: on', 'input 1 shown on')
        widths = self.js("return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        self.assertLessEqual(widths[0], widths[1])
        self.assertEqual(widths[1], 360)
        # One module: no way back to a list.
        self.assertFalse(self.js("return document.getElementById('back').offsetParent !== null"))
        heights = self.js("return Array.from(document.querySelectorAll('button')).map(b => b.getBoundingClientRect().height)")
        self.assertTrue(all(h >= 44 for h in heights), heights)
        # Nothing comes from elsewhere: every script and sheet is the panel's own.
        sources = self.js("return Array.from(document.querySelectorAll('script[src],link[href]'))"
                          ".map(e => e.src || e.href)")
        self.assertTrue(all(s.startswith(self.panel.url) for s in sources), sources)


class DroppedConnection(unittest.TestCase):
    """The server goes away under an open page, and comes back."""

    def test_the_page_greys_and_reconnects(self):
        panel = Panel(WEB, SIM, {'jana': OPERATOR})
        page = None
        try:
            panel.start()
            port = panel.port
            page = browser()
            page.get(panel.url)
            from selenium.webdriver.common.by import By
            page.find_element(By.ID, 'user').send_keys('jana')
            page.find_element(By.ID, 'password').send_keys(OPERATOR[1])
            page.find_element(By.ID, 'login').click()
            panel.key('c')
            # Read once the panel's page is there, not the login's on its way out.
            wait_for(lambda: safe_script(
                page, "const l = document.querySelectorAll('#lamps li')[2]; return l && l.dataset.state") == 'on',
                'input 3 shown on')
            panel.stop_server()
            wait_for(lambda: safe_script(
                page, "const o = document.getElementById('offline'); return o && !o.hidden"),
                'the page to say it reconnects')
            states = page.execute_script("return Array.from(document.querySelectorAll('#lamps li, [role=switch]'))"
                                         ".map(e => e.dataset.state)")
            self.assertEqual(states, ['unknown'] * 8)
            self.assertTrue(all(not e.is_enabled() for e in page.find_elements(By.CSS_SELECTOR, '[role=switch]')))
            self.assertIn('stale', page.find_element(By.ID, 'status').get_attribute('class'))
            # Back on its port: the page finds it by itself; its session ended
            # with the server, so the login is what it shows.
            panel.start('--device', panel.device, port=port)
            wait_for(lambda: safe_script(page, "return !!document.getElementById('password')"),
                     'the page to reconnect and find its session ended')
        finally:
            if page:
                page.quit()
            panel.close()


class DisobedientModule(unittest.TestCase):
    """A relay whose contact has welded, and a switch the module refuses:
    said in the window's words, on the page and in the interface."""

    def test_a_relay_that_does_not_obey(self):
        panel = Panel(WEB, SIM, {'jana': OPERATOR}, channels='Relay2AutoOffSeconds=1\n')
        page = None
        try:
            panel.start_sim('--stuck', '2', '--relays', '0100')
            panel.start('--device', panel.device)
            page = browser()
            page.get(panel.url)
            from selenium.webdriver.common.by import By
            page.find_element(By.ID, 'user').send_keys('jana')
            page.find_element(By.ID, 'password').send_keys(OPERATOR[1])
            page.find_element(By.ID, 'login').click()
            fault = "const f = document.querySelectorAll('#relays .fault')[1]; return f && !f.hidden && f.textContent"
            said = wait_for(lambda: safe_script(page, fault), 'the fault beside relay 2')
            self.assertTrue(said.startswith('Does not go off since '), said)
            self.assertIn('does not go off: Relay 2', safe_script(page, "return document.getElementById('status').textContent"))
            basic = 'Basic ' + __import__('base64').b64encode(b'jana:' + OPERATOR[1].encode()).decode()
            state = json.loads(request(panel, 'GET', '/api/module', None, {'Authorization': basic})[2])
            self.assertEqual(state['channels'][5]['fault'], 'stuck-on')
            self.assertEqual(state['channels'][4]['fault'], None)
            # Freed, relay 2 goes off at its next try and obeys again: nothing
            # else is tried then, so the refusal below is relay 1's own.
            panel.key('u')
            wait_for(lambda: json.loads(request(panel, 'GET', '/api/module', None, {'Authorization': basic})[2])
                     ['channels'][5]['fault'] is None, 'relay 2 to obey again')
            # A switch the module refuses is said so, in the window's words.
            panel.key('e')
            wait_for(lambda: '-- next switch refused' in panel.sim_output.text(), 'the simulator to refuse')
            status, _, body = request(panel, 'POST', '/api/relay/1', '{"state":"ON"}',
                                      dict(JSON, Authorization=basic, **{'Accept-Language': 'en'}))
            self.assertEqual(status, 504, body)
            self.assertEqual(json.loads(body)['text'], 'refused: Relay 1')
            panel.key('e')
            wait_for(lambda: panel.sim_output.text().count('-- next switch refused') == 2, 'the simulator to refuse')
            page.execute_script("document.querySelectorAll('[role=switch]')[0].click()")
            wait_for(lambda: 'refused: Relay 1' in (safe_script(page, "return document.getElementById('status').textContent")
                                                    or ''), 'the page to say the switch was refused')
            self.assertNotIn('504', safe_script(page, "return document.getElementById('status').textContent"))
        finally:
            if page:
                page.quit()
            panel.close()


class PulseLimits(unittest.TestCase):
    """A pulse from a millisecond to a day, from every program that takes
    one: the panel's interface, the bridge's pulse topic and kavletctl."""

    # Milliseconds, and whether they are taken.
    CASES = ((1, True), (86400000, True), (0, False), (86400001, False))

    def test_one_table_for_every_program(self):
        panel = Panel(WEB, SIM, {'jana': OPERATOR})
        broker = None
        try:
            panel.start_sim()
            panel.start('--device', panel.device)
            basic = 'Basic ' + __import__('base64').b64encode(b'jana:' + OPERATOR[1].encode()).decode()
            for ms, taken in self.CASES:
                with self.subTest(program='kavlet-web', ms=ms):
                    status, _, body = request(panel, 'POST', '/api/relay/1', json.dumps({'pulse_ms': ms}),
                                              dict(JSON, Authorization=basic))
                    self.assertEqual(status == 200, taken, body)
                    self.assertEqual(status, 200 if taken else 400, body)
                    request(panel, 'POST', '/api/relay/1', '{"state":"OFF"}', dict(JSON, Authorization=basic))
            panel.stop_server()
            broker = Broker(panel, BRIDGE)
            wait_for(lambda: 'the module answers' in broker.log.text(), 'the bridge to take commands')
            def publish(topic, payload, done, what):
                """Sent again each second until it is heard: the bridge
                subscribes once it holds its id."""
                end = time.monotonic() + DEADLINE
                while True:
                    subprocess.run(['mosquitto_pub', '-p', str(broker.port), '-t', 'kavlet/cab/' + topic, '-m', payload],
                                   check=True)
                    try:
                        return wait_for(done, what, timeout=1)
                    except AssertionError:
                        if time.monotonic() > end:
                            raise
            for ms, taken in self.CASES:
                with self.subTest(program='kavlet-mqtt', ms=ms):
                    on = panel.received().count('*R1')
                    ignored = broker.log.text().count('ignored pulse')
                    if taken:
                        publish('relay/1/pulse', str(ms), lambda: panel.received().count('*R1') > on, 'the pulse taken')
                    else:
                        publish('relay/1/pulse', str(ms), lambda: broker.log.text().count('ignored pulse') > ignored,
                                'the pulse refused')
                        self.assertEqual(panel.received().count('*R1'), on)
                    off = panel.received().count('*R0')
                    publish('relay/1/set', 'OFF', lambda: panel.received().count('*R0') > off, 'the off sent')
            broker.close()
            broker = None
            for ms, taken in self.CASES:
                with self.subTest(program='kavletctl', ms=ms):
                    on = panel.received().count('*R1')
                    ctl = subprocess.Popen([CTL, '--device', panel.device, 'pulse', 'r1', str(ms)], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True, env=panel.env)
                    if taken:
                        # Taken: the relay goes on; Ctrl-C ends the longest at once. The
                        # shortest ends by itself: a Ctrl-C after its end would stop a
                        # program that no longer waits for one.
                        wait_for(lambda: ctl.poll() is not None or panel.received().count('*R1') > on, 'the pulse taken')
                        if ms > 1000:
                            ctl.send_signal(__import__('signal').SIGINT)
                    out, err = ctl.communicate(timeout=DEADLINE)
                    if taken:
                        self.assertEqual(panel.received().count('*R1'), on + 1, err)
                        self.assertEqual(ctl.returncode, 0 if ms <= 1000 else 130, err)
                    else:
                        self.assertEqual(ctl.returncode, 2, err)
                        self.assertIn('1 to 86400000', err)
        finally:
            if broker:
                broker.close()
            panel.close()


class ThroughBroker(unittest.TestCase):
    """Every module a bridge publishes, each on a page of its own."""

    def test_list_and_module_page(self):
        panel = Panel(WEB, SIM, {'jana': OPERATOR})
        broker = None
        page = None
        try:
            panel.start_sim()
            broker = Broker(panel, BRIDGE)
            panel.start('--broker', '127.0.0.1:%d' % broker.port)
            basic = 'Basic ' + __import__('base64').b64encode(b'jana:' + OPERATOR[1].encode()).decode()
            def answering():
                modules = json.loads(request(panel, 'GET', '/api/modules', None, {'Authorization': basic})[2])['modules']
                return modules if any(m['module'] == 'answering' for m in modules) else None
            listed = wait_for(answering, 'the module listed as answering')
            self.assertEqual([(m['id'], m['name'], m['online'], m['module']) for m in listed],
                             [('cab', 'Kotelna', True, 'answering')])
            self.assertEqual(request(panel, 'GET', '/modules/nope/api/module', None, {'Authorization': basic})[0], 404)
            page = browser()
            from selenium.webdriver.common.by import By
            page.get(panel.url)
            page.find_element(By.ID, 'user').send_keys('jana')
            page.find_element(By.ID, 'password').send_keys(OPERATOR[1])
            page.find_element(By.ID, 'login').click()
            wait_for(lambda: page.find_elements(By.CSS_SELECTOR, '#modules a'), 'the list')
            page.find_element(By.CSS_SELECTOR, '#modules a').click()
            self.assertTrue(page.current_url.endswith('/modules/cab/'))
            switch = "return document.querySelectorAll('[role=switch]')[0]"
            wait_for(lambda: page.execute_script(switch + ".getAttribute('aria-label')") == 'Ventil'
                     and page.execute_script(switch + ".disabled") is False, "the bridge's names, switchable")
            page.execute_script(switch + '.click()')
            wait_for(lambda: '*R1' in panel.received(), 'the module to receive *R1 through the bridge')
            wait_for(lambda: page.execute_script(switch + ".getAttribute('aria-checked')") == 'true', 'relay 1 on')
            wait_for(lambda: 'web jana@127.0.0.1' in page.execute_script(
                "return document.getElementById('events').textContent"), 'the event naming the panel')
            status, _, body = request(panel, 'POST', '/modules/cab/api/relay/1', '{"state":"OFF"}',
                                      dict(JSON, Authorization=basic))
            self.assertEqual(status, 200, body)
            self.assertEqual(json.loads(body)['state'], 'off')
            # A source this panel has no word for (a newer bridge's) is shown as it came.
            event = json.dumps({'time': '2027-03-29T12:00:00.000+02:00', 'kind': 'relay', 'channel': 2, 'name': '',
                                'state': 'ON', 'previous': 'OFF', 'source': 'robot', 'client': 'arm 7'})
            subprocess.run(['mosquitto_pub', '-p', str(broker.port), '-t', 'kavlet/cab/event', '-m', event], check=True)
            wait_for(lambda: 'robot (arm 7)' in (safe_script(page, "return document.getElementById('events').textContent")
                                                 or ''), 'the unknown source shown as it came')
        finally:
            if page:
                page.quit()
            if broker:
                broker.close()
            panel.close()


class Refusals(unittest.TestCase):
    """What kavlet-web refuses to start with, and HTTPS."""

    def run_web(self, panel, *arguments):
        return subprocess.run([WEB, '--config', panel.config, *arguments], capture_output=True, text=True,
                              env=panel.env, timeout=DEADLINE)

    def test_unsafe_settings(self):
        cases = [
            ('no user', {}, None, 'has no user; add one with'),
            ('beyond this machine without HTTPS', {'jana': OPERATOR}, '0.0.0.0:8080', 'reaches beyond this machine'),
            ('readable by others', {'jana': OPERATOR}, 'chmod', 'chmod 600'),
            ('a misspelt key', {'jana': OPERATOR}, 'Lisen', 'unknown key (Listen?)'),
        ]
        for name, users, change, said in cases:
            with self.subTest(name):
                panel = Panel(WEB, SIM, users)
                try:
                    if change == 'chmod':
                        os.chmod(panel.config, 0o644)
                    elif change == 'Lisen':
                        with open(panel.config, 'a') as f:
                            f.write('[Web]\nLisen=1\n')
                    elif change:
                        text = open(panel.config).read().replace('127.0.0.1:0', change)
                        open(panel.config, 'w').write(text)
                    result = self.run_web(panel, '--device', panel.device)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(said, result.stderr)
                finally:
                    panel.close()

    def test_added_users_file_is_private(self):
        panel = Panel(WEB, SIM, {'jana': OPERATOR})
        try:
            self.assertEqual(os.stat(panel.config).st_mode & 0o077, 0)
            text = open(panel.config).read()
            self.assertIn('jana=operator:$argon2id$', text)
            self.assertNotIn(OPERATOR[1], text)
        finally:
            panel.close()

    def test_five_failures_wait(self):
        panel = Panel(WEB, SIM, {'jana': OPERATOR})
        try:
            panel.start()
            for _ in range(4):
                self.assertIsNone(login_cookie(panel, 'jana', 'nope'))
            status, _, body = request(panel, 'POST', '/login', 'user=jana&password=nope',
                                      {'Content-Type': 'application/x-www-form-urlencoded'})
            self.assertEqual(status, 429)
            # Now even the right password waits, and the page says so.
            status, _, body = request(panel, 'POST', '/login', urllib.parse.urlencode(
                {'user': 'jana', 'password': OPERATOR[1]}), {'Content-Type': 'application/x-www-form-urlencoded'})
            self.assertEqual(status, 429)
            self.assertRegex(body, r'Zkuste to znovu za \d+ s')
        finally:
            panel.close()

    def test_https(self):
        panel = Panel(WEB, SIM, {'jana': OPERATOR}, https=True)
        try:
            panel.start()
            self.assertTrue(panel.url.startswith('https://127.0.0.1:'))
            context = ssl.create_default_context(cafile=panel.cert)
            status, headers, _ = request(panel, 'POST', '/login',
                                         urllib.parse.urlencode({'user': 'jana', 'password': OPERATOR[1]}),
                                         {'Content-Type': 'application/x-www-form-urlencoded'}, context)
            self.assertEqual(status, 303)
            cookie = headers['Set-Cookie']
            self.assertTrue(cookie.startswith('__Host-kavlet='))
            for attribute in ('Secure', 'HttpOnly', 'SameSite=Strict', 'Path=/'):
                self.assertIn(attribute, cookie)
            # A year, as OWASP's cheat sheet says: a browser keeps to HTTPS.
            self.assertEqual(headers['Strict-Transport-Security'], 'max-age=31536000')
            status, _, body = request(panel, 'GET', '/api/module', None, {'Cookie': cookie.split(';')[0]}, context)
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)['link']['state'], 'answering')
            # The page in a browser over HTTPS, its live connection too.
            page = browser()
            try:
                page.get(panel.url)
                from selenium.webdriver.common.by import By
                page.find_element(By.ID, 'user').send_keys('jana')
                page.find_element(By.ID, 'password').send_keys(OPERATOR[1])
                page.find_element(By.ID, 'login').click()
                wait_for(lambda: page.execute_script(
                    "const s = document.getElementById('status'); return s && s.dataset.link") == 'answering',
                    'the page over HTTPS')
            finally:
                page.quit()
        finally:
            panel.close()


if __name__ == '__main__':
    unittest.main(verbosity=2)
