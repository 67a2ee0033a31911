"""A kavlet-web with its simulated module in a home of its own, and a
headless Chromium to look at it, for the browser tests and the benchmark."""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

DEADLINE = 30.0


def wait_for(condition, what, timeout=DEADLINE):
    """Polls until condition() is true; fails saying what was awaited."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.02)


class Output:
    """Collects a child's output lines from a thread that ends with it."""

    def __init__(self, stream):
        self.lines = []
        # When each line arrived, in milliseconds of the wall clock.
        self.times = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            arrived = time.time() * 1000
            with self._lock:
                self.times.append(arrived)
                self.lines.append(line.rstrip('\n'))

    def text(self):
        with self._lock:
            return '\n'.join(self.lines)

    def join(self):
        self._thread.join(timeout=10)


class Panel:
    """kavlet-web on the simulator: users added as an operator would, the
    settings file written, the server started on a free port."""

    def __init__(self, web, sim, users=None, https=False, listen='127.0.0.1:0', keep_home=None, channels=''):
        self.web = web
        self.sim_path = sim
        self.home = keep_home or tempfile.mkdtemp(prefix='tst_web-')
        self.env = dict(os.environ,
                        XDG_CONFIG_HOME=os.path.join(self.home, 'config'),
                        XDG_STATE_HOME=os.path.join(self.home, 'state'),
                        XDG_RUNTIME_DIR=os.path.join(self.home, 'run'),
                        LANG='C.UTF-8', QT_NO_GLIB='1')
        os.makedirs(self.env['XDG_RUNTIME_DIR'], mode=0o700, exist_ok=True)
        self.config = os.path.join(self.home, 'web.ini')
        self.device = os.path.join(self.home, 'module')
        self.https = https
        self.sim = None
        self.server = None
        self.url = None
        if keep_home:
            return
        if channels:
            os.makedirs(self.env['XDG_CONFIG_HOME'], exist_ok=True)
            with open(os.path.join(self.env['XDG_CONFIG_HOME'], 'Kavlet.Ini'), 'w') as f:
                f.write('[Channels]\n' + channels)
        settings = '[Web]\nListen=%s\n' % listen
        if https:
            self.cert, self.key = self._certificate()
            settings += 'CertFile=%s\nKeyFile=%s\n' % (self.cert, self.key)
        with open(self.config, 'w') as f:
            f.write(settings)
        for name, (role, password) in (users or {}).items():
            self.add_user(name, role, password)

    def _certificate(self):
        cert = os.path.join(self.home, 'cert.pem')
        key = os.path.join(self.home, 'key.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                        '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
                        '-keyout', key, '-out', cert], check=True, capture_output=True)
        return cert, key

    def add_user(self, name, role, password):
        return subprocess.run([self.web, '--config', self.config, '--add-user', name, '--role', role],
                              input=password + '\n', text=True, capture_output=True, env=self.env, check=True)

    def start_sim(self, *arguments):
        self.sim = subprocess.Popen([self.sim_path, '--link', self.device, '--trace', *arguments],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, bufsize=1, env=self.env)
        self.sim_output = Output(self.sim.stdout)
        wait_for(lambda: os.path.exists(self.device), 'the simulated module')

    def received(self):
        """The commands the simulated module received, in order."""
        return [line[3:] for line in self.sim_output.lines if line.startswith('rx ')]

    def key(self, keys):
        self.sim.stdin.write(keys)
        self.sim.stdin.flush()

    def start(self, *arguments, port=None, nofile=None):
        if self.sim is None and not arguments:
            self.start_sim()
        if port is not None:
            with open(self.config) as f:
                text = f.read()
            with open(self.config, 'w') as f:
                f.write(re.sub(r'Listen=127\.0\.0\.1:\d+', 'Listen=127.0.0.1:%d' % port, text))
        command = [self.web, '--config', self.config] + (list(arguments) or ['--device', self.device])
        def limit():
            if nofile:
                import resource
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        self.server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       text=True, env=self.env, preexec_fn=limit if nofile else None)
        self.log = Output(self.server.stderr)
        found = wait_for(lambda: re.search(r'listening on (\S+)', self.log.text()) or self.server.poll() is not None,
                         'kavlet-web to listen')
        if self.server.poll() is not None:
            raise AssertionError('kavlet-web ended: ' + self.log.text())
        self.url = found.group(1)
        self.port = int(re.search(r':(\d+)/$', self.url).group(1))
        return self.url

    def stop_server(self):
        """Stops kavlet-web as systemd does; it must end cleanly (under the
        sanitizers, without a leak or an error)."""
        if self.server and self.server.poll() is None:
            self.server.terminate()
            status = self.server.wait(timeout=DEADLINE)
            self.log.join()
            if status != 0:
                raise AssertionError('kavlet-web ended with %d:\n%s' % (status, self.log.text()))

    def close(self):
        try:
            self.stop_server()
        finally:
            if self.server and self.server.poll() is None:
                self.server.kill()
                self.server.wait(timeout=DEADLINE)
            if self.sim and self.sim.poll() is None:
                self.sim.terminate()
                self.sim.wait(timeout=DEADLINE)
            shutil.rmtree(self.home, ignore_errors=True)


def browser(width=360, height=640, accept_language='en-US,en'):
    """Debian's Chromium, headless, as a phone's screen of CSS pixels."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                     '--ignore-certificate-errors', '--no-first-run', '--disable-extensions',
                     '--lang=' + accept_language.split(',')[0]):
        options.add_argument(argument)
    options.add_experimental_option('prefs', {'intl.accept_languages': accept_language})
    options.add_experimental_option('mobileEmulation',
                                    {'deviceMetrics': {'width': width, 'height': height, 'pixelRatio': 2.0}})
    # The browser's profile and the files it makes in the temporary folder
    # stay in a folder of its own, removed when it quits.
    scratch = tempfile.mkdtemp(prefix='tst_web-browser-')
    options.add_argument('--user-data-dir=' + os.path.join(scratch, 'profile'))
    service = Service('/usr/bin/chromedriver', env=dict(os.environ, TMPDIR=scratch))
    try:
        driver = webdriver.Chrome(service=service, options=options)
    except Exception:
        shutil.rmtree(scratch, ignore_errors=True)
        raise
    quit = driver.quit

    def quit_and_clean():
        try:
            quit()
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    driver.quit = quit_and_clean
    return driver


def free_port():
    import socket
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


class Broker:
    """A real Mosquitto on a free loopback port, and a real bridge for the
    panel's simulated module."""

    def __init__(self, panel, bridge_path, device_id='cab', name='Kotelna'):
        import shutil as which
        self.port = free_port()
        self.panel = panel
        config = os.path.join(panel.home, 'mosquitto.conf')
        with open(config, 'w') as f:
            f.write('listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n' % self.port)
        mosquitto = which.which('mosquitto') or '/usr/sbin/mosquitto'
        self.broker = subprocess.Popen([mosquitto, '-c', config], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        bridge_config = os.path.join(panel.home, 'bridge.ini')
        with open(bridge_config, 'w') as f:
            f.write('[Mqtt]\nHost=127.0.0.1\nPort=%d\nDeviceId=%s\nName=%s\nDiscovery=0\n'
                    '[Module]\nDevice=%s\n[Channels]\nRelay1Name=Ventil\n' % (self.port, device_id, name, panel.device))
        self.bridge = subprocess.Popen([bridge_path, '--config', bridge_config], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True, env=panel.env)
        self.log = Output(self.bridge.stderr)
        wait_for(lambda: 'connected to the broker' in self.log.text(), 'the bridge on the broker')

    def close(self):
        for process in (self.bridge, self.broker):
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=DEADLINE)
