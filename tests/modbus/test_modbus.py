#!/usr/bin/env python3
"""kavlet-modbus against clients no one here wrote (pymodbus, mbpoll), on
the simulated module and, as a gateway, through a real Mosquitto and real
bridges: reads, writes, pulses, honest exceptions, whom it lets in, and
its limits."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'web'))
from panel import DEADLINE, Output, free_port, wait_for  # noqa: E402

from pymodbus.client import ModbusTcpClient  # noqa: E402
from pymodbus.pdu import ExceptionResponse  # noqa: E402

MODBUS = os.environ.get('KAVLET_MODBUS_PATH', 'kavlet-modbus')
SIM = os.environ.get('KAVLET_SIM_PATH', 'kavlet-sim')
BRIDGE = os.environ.get('KAVLET_MQTT_PATH', 'kavlet-mqtt')

ILLEGAL_FUNCTION, ILLEGAL_ADDRESS, ILLEGAL_VALUE, DEVICE_FAILURE = 0x01, 0x02, 0x03, 0x04
PATH_UNAVAILABLE, TARGET_FAILED = 0x0A, 0x0B


class Home:
    """A folder of its own for the programs' settings, state and devices."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix='tst_modbus-')
        self.env = dict(os.environ,
                        XDG_CONFIG_HOME=os.path.join(self.home, 'config'),
                        XDG_STATE_HOME=os.path.join(self.home, 'state'),
                        XDG_RUNTIME_DIR=os.path.join(self.home, 'run'),
                        LANG='C.UTF-8', QT_NO_GLIB='1')
        os.makedirs(self.env['XDG_RUNTIME_DIR'], mode=0o700)
        self.processes = []

    def path(self, name):
        return os.path.join(self.home, name)

    def write(self, name, text):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), 'w') as f:
            f.write(text)
        return self.path(name)

    def spawn(self, command, **kwargs):
        process = subprocess.Popen(command, env=self.env, text=True, **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=DEADLINE)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=DEADLINE)
        shutil.rmtree(self.home, ignore_errors=True)


class Sim:
    """kavlet-sim on a pseudo-terminal, its trace read as it comes."""

    def __init__(self, home, name='module', *arguments):
        self.device = home.path(name)
        self.process = home.spawn([SIM, '--link', self.device, '--trace', *arguments], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, bufsize=1)
        self.output = Output(self.process.stdout)
        wait_for(lambda: os.path.exists(self.device), 'the simulated module')

    def received(self):
        return [line[3:] for line in self.output.lines if line.startswith('rx ')]

    def key(self, keys):
        self.process.stdin.write(keys)
        self.process.stdin.flush()


class Server:
    """kavlet-modbus on a free port, its settings written first."""

    def __init__(self, home, arguments, settings='', port=None, listen='127.0.0.1'):
        self.port = port or free_port()
        config = home.write('modbus.ini', '[Modbus]\nListen=%s:%d\n%s' % (listen, self.port, settings))
        self.process = home.spawn([MODBUS, '--config', config, *arguments], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        self.log = Output(self.process.stderr)
        wait_for(lambda: 'listening on' in self.log.text() or self.process.poll() is not None, 'kavlet-modbus to listen')
        if self.process.poll() is not None:
            raise AssertionError('kavlet-modbus ended: ' + self.log.text())

    def client(self):
        client = ModbusTcpClient('127.0.0.1', port=self.port, timeout=DEADLINE / 3, retries=0)
        assert client.connect(), 'pymodbus could not connect'
        return client

    def stop(self):
        self.process.terminate()
        status = self.process.wait(timeout=DEADLINE)
        self.log.join()
        if status != 0:
            raise AssertionError('kavlet-modbus ended with %d:\n%s' % (status, self.log.text()))


def exception_of(response):
    return response.exception_code if isinstance(response, ExceptionResponse) else None


def frame(pdu, unit=1, transaction=7, protocol=0, length=None):
    """A Modbus TCP frame written by hand, for what a client library would not send."""
    return struct.pack('>HHHB', transaction, protocol, len(pdu) + 1 if length is None else length, unit) + pdu


def exchange(port, data, source='127.0.0.1'):
    """Sends data on a connection of its own; the answer, or b'' once closed."""
    with socket.create_connection(('127.0.0.1', port), timeout=DEADLINE, source_address=(source, 0)) as connection:
        try:
            connection.sendall(data)
            return connection.recv(300)
        except ConnectionError:
            return b''


def raw_exception(port, pdu, unit=1):
    answer = exchange(port, frame(pdu, unit))
    transaction, protocol, length, answered_unit, code = struct.unpack('>HHHBB', answer[:8])
    assert (transaction, protocol, answered_unit) == (7, 0, unit), answer
    return answer[8] if code & 0x80 else None


class OnAPort(unittest.TestCase):
    """kavlet-modbus holding the simulator's port: the module is unit 1."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.close)
        self.home.write('config/Kavlet.Ini', '')
        self.sim = Sim(self.home, 'module', '--inputs', '0000', '--relays', '0000')

    def use_sim(self, *arguments):
        """A simulator of other ways in place of the one set up."""
        self.sim.process.terminate()
        self.sim.process.wait(timeout=DEADLINE)
        self.sim = Sim(self.home, 'other-module', *arguments)

    def start(self, settings='', channels=''):
        if channels:
            self.home.write('config/Kavlet.Ini', '[Channels]\n' + channels)
        self.server = Server(self.home, ['--device', self.sim.device], settings)
        self.client = self.server.client()
        self.addCleanup(self.client.close)
        wait_for(lambda: not self.client.read_coils(0, 4, slave=1).isError(), 'the relays read at the start')

    def test_reads_follow_reports_and_the_map(self):
        self.start(channels='Input2Inverted=1\n')
        self.assertEqual(self.client.read_coils(0, 4, slave=1).bits[:4], [False] * 4)
        # Input 2 is inverted: the window shows it on while the module says off.
        self.assertEqual(self.client.read_discrete_inputs(0, 4, slave=1).bits[:4], [False, True, False, False])
        self.sim.key('a')
        wait_for(lambda: self.client.read_discrete_inputs(0, 1, slave=1).bits[0], 'input 1 reported on')
        registers = self.client.read_input_registers(0, 13, slave=1).registers
        self.assertEqual(registers, [1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
        self.assertEqual(self.client.read_holding_registers(0, 4, slave=1).registers, [0, 0, 0, 0])
        # 0 and 255 are the device itself too; another unit is no module.
        for unit in (0, 255):
            self.assertEqual(self.client.read_discrete_inputs(0, 1, slave=unit).bits[0], True, unit)
        self.assertEqual(exception_of(self.client.read_coils(0, 1, slave=7)), PATH_UNAVAILABLE)

    def test_a_coil_write_switches_the_module_and_is_answered_once_confirmed(self):
        self.start()
        answer = self.client.write_coil(2, True, slave=1)
        self.assertFalse(answer.isError(), answer)
        # Answered after the module confirmed: the command reached it (its
        # trace is read by a thread of the test's, and may come a little later).
        wait_for(lambda: '*T1' in self.sim.received(), 'the command on the line')
        self.assertEqual(self.client.read_coils(0, 4, slave=1).bits[:4], [False, False, True, False])
        wait_for(lambda: 'relay 3 on by modbus 127.0.0.1' in self.server.log.text(), 'the switch in the log')
        answer = self.client.write_coils(0, [True, True, False, False], slave=1)
        self.assertFalse(answer.isError(), answer)
        self.assertEqual(self.client.read_coils(0, 4, slave=1).bits[:4], [True, True, False, False])
        self.assertEqual(self.client.read_input_registers(4, 4, slave=1).registers, [1, 1, 0, 0])

    def test_a_pulse_by_holding_register_ends_on_time(self):
        self.start()
        answer = self.client.write_register(1, 8, slave=1)  # relay 2 for 800 ms
        self.assertFalse(answer.isError(), answer)
        self.assertEqual(self.client.read_coils(1, 1, slave=1).bits[0], True)
        self.assertGreaterEqual(self.client.read_input_registers(10, 1, slave=1).registers[0], 1)
        wait_for(lambda: '*S0' in self.sim.received(), 'the pulse to end')
        lines = self.sim.output.lines
        times = self.sim.output.times
        on = times[lines.index('rx *S1')]
        off = times[lines.index('rx *S0')]
        self.assertGreaterEqual(off - on, 800 - 50)
        self.assertEqual(self.client.read_coils(1, 1, slave=1).bits[0], False)
        self.assertEqual(self.client.read_input_registers(10, 1, slave=1).registers[0], 0)
        answer = self.client.write_registers(2, [3, 3], slave=1)
        self.assertFalse(answer.isError(), answer)
        wait_for(lambda: '*T0' in self.sim.received() and '*U0' in self.sim.received(), 'both pulses to end')

    def test_silence_and_unknown_are_never_off(self):
        self.use_sim('--power-cycle', '600000')
        self.start()
        self.sim.key('p')
        wait_for(lambda: self.client.read_input_registers(8, 1, slave=1).registers[0] == 1, 'the module silent')
        self.assertEqual(exception_of(self.client.read_coils(0, 4, slave=1)), TARGET_FAILED)
        self.assertEqual(exception_of(self.client.read_discrete_inputs(0, 1, slave=1)), TARGET_FAILED)
        self.assertEqual(self.client.read_input_registers(0, 9, slave=1).registers, [2] * 8 + [1])
        # A write the module cannot confirm fails.
        self.assertEqual(exception_of(self.client.write_coil(0, True, slave=1)), DEVICE_FAILURE)
        wait_for(lambda: 'did not confirm' in self.server.log.text(), 'the reason in the log')

    def test_refusals(self):
        # Relay 3 is welded on: its interlock keeps relay 4 off.
        self.use_sim('--stuck', '3')
        self.start(channels='Interlocks=3+4\n')
        port = self.server.port
        cases = [
            ('coils past the map', self.client.read_coils(3, 2, slave=1), ILLEGAL_ADDRESS),
            ('an input register past the map', self.client.read_input_registers(13, 1, slave=1), ILLEGAL_ADDRESS),
            ('a holding register past the map', self.client.write_register(4, 5, slave=1), ILLEGAL_ADDRESS),
            ('a pulse of nothing', self.client.write_register(0, 0, slave=1), ILLEGAL_VALUE),
            ('a pulse of nothing beside one', self.client.write_registers(0, [5, 0], slave=1), ILLEGAL_VALUE),
            ('no coils at all', raw_exception(port, bytes([0x01, 0, 0, 0, 0])), ILLEGAL_VALUE),
            ('a coil neither on nor off', raw_exception(port, bytes([0x05, 0, 0, 0x12, 0x34])), ILLEGAL_VALUE),
            ('a byte count that lies', raw_exception(port, bytes([0x0F, 0, 0, 0, 4, 2, 0x0F, 0])), ILLEGAL_VALUE),
            ('a function the map has no use for', raw_exception(port, bytes([0x08, 0, 0, 0x12, 0x34])),
             ILLEGAL_FUNCTION),
            ('read device identification', raw_exception(port, bytes([0x2B, 0x0E, 1, 0])), ILLEGAL_FUNCTION),
        ]
        for what, answer, expected in cases:
            with self.subTest(what):
                self.assertEqual(answer if isinstance(answer, int) or answer is None else exception_of(answer),
                                 expected)
        # Refused whole: nothing of them was switched.
        self.assertEqual([c for c in self.sim.received() if not c.startswith('*Q')], [])
        # The module refuses the next switch; an interlock keeps relay 4 off.
        self.refuse_next_switch(1)
        self.assertEqual(exception_of(self.client.write_coil(0, True, slave=1)), DEVICE_FAILURE)
        self.assertFalse(self.client.write_coil(2, True, slave=1).isError())
        self.assertEqual(exception_of(self.client.write_coil(3, True, slave=1)), DEVICE_FAILURE)
        wait_for(lambda: 'interlock' in self.server.log.text(), 'the interlock in the log')
        self.assertEqual(self.client.read_coils(2, 2, slave=1).bits[:2], [True, False])
        # Relay 3 would not go off, try after try: it does not obey, and says so.
        wait_for(lambda: self.client.read_input_registers(4, 4, slave=1).registers == [0, 0, 3, 0],
                 'relay 3 read as a relay that does not obey')

    def refuse_next_switch(self, times):
        self.sim.key('e')
        wait_for(lambda: self.sim.output.text().count('-- next switch refused') == times, 'the simulator to refuse')

    def test_a_malformed_frame_closes_only_its_own_connection(self):
        self.start()
        for bad in (frame(b'\x01\x00\x00\x00\x01', protocol=1), frame(b'\x01', length=1),
                    frame(b'\x01\x00\x00\x00\x01', length=255)):
            with self.subTest(bad=bad.hex()):
                self.assertEqual(exchange(self.server.port, bad), b'')
        # A frame begun and never ended holds up nobody else.
        stalled = socket.create_connection(('127.0.0.1', self.server.port), timeout=DEADLINE)
        self.addCleanup(stalled.close)
        stalled.sendall(frame(bytes([0x01, 0, 0, 0, 4]))[:9])
        self.assertFalse(self.client.read_coils(0, 4, slave=1).isError())
        # Two requests at once on one connection are answered in order.
        with socket.create_connection(('127.0.0.1', self.server.port), timeout=DEADLINE) as connection:
            connection.sendall(frame(bytes([0x05, 0, 1, 0xFF, 0]), transaction=1)
                               + frame(bytes([0x01, 0, 0, 0, 4]), transaction=2))
            answers = b''
            while len(answers) < 12 + 10:
                answers += connection.recv(100) or b'!'
            self.assertEqual(struct.unpack('>H', answers[:2])[0], 1)
            self.assertEqual(answers[12:14], b'\x00\x02')
            self.assertEqual(answers[-1], 0b0010)
        self.assertFalse(self.client.read_coils(0, 4, slave=1).isError())

    def test_connections_are_bounded(self):
        self.start()
        held = []
        self.addCleanup(lambda: [c.close() for c in held])

        def connect(source):
            connection = socket.create_connection(('127.0.0.1', self.server.port), timeout=DEADLINE,
                                                  source_address=(source, 0))
            held.append(connection)
            return connection

        def served(connection):
            try:
                connection.sendall(frame(bytes([0x01, 0, 0, 0, 1])))
                return connection.recv(100) != b''
            except ConnectionError:
                return False

        # The client of the test holds one from 127.0.0.1: seven more, then the ninth is closed.
        for _ in range(7):
            self.assertTrue(served(connect('127.0.0.1')))
        self.assertFalse(served(connect('127.0.0.1')))
        # 64 in all: eight from each of seven more addresses.
        for number in range(2, 9):
            for _ in range(8):
                self.assertTrue(served(connect('127.0.0.%d' % number)))
        self.assertFalse(served(connect('127.0.0.9')))
        # One admitted goes, and another comes in its place.
        held[-2].close()
        wait_for(lambda: served(connect('127.0.0.9')), 'a place for another')
        wait_for(lambda: 'too many connections' in self.server.log.text(), 'the refusal in the log')

    def test_whom_it_lets_in(self):
        address = next((a for a in subprocess.run(['hostname', '-I'], capture_output=True, text=True).stdout.split()
                        if '.' in a and not a.startswith('127.')), None)
        if not address:
            self.skipTest('this machine has no IPv4 address beyond loopback')
        # Beyond loopback only with AllowFrom: else it refuses to start.
        config = self.home.write('wide.ini', '[Modbus]\nListen=0.0.0.0:%d\n' % free_port())
        refused = subprocess.run([MODBUS, '--config', config, '--device', self.sim.device], env=self.home.env,
                                 capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn('AllowFrom', refused.stderr)
        self.server = Server(self.home, ['--device', self.sim.device], 'AllowFrom=198.51.100.0/24\nWriteFrom=::1\n',
                             listen='0.0.0.0')
        # From an address not allowed: closed at once.
        self.assertEqual(self._from(address), b'')
        # This machine may read, and may not write: WriteFrom names only ::1.
        self.assertIsNone(raw_exception(self.server.port, bytes([0x01, 0, 0, 0, 1])))
        self.assertEqual(raw_exception(self.server.port, bytes([0x05, 0, 0, 0xFF, 0])), ILLEGAL_FUNCTION)
        self.assertNotIn('*R1', self.sim.received())
        wait_for(lambda: 'not in AllowFrom' in self.server.log.text(), 'the refusal in the log')

    def _from(self, address):
        with socket.create_connection((address, self.server.port), timeout=DEADLINE) as connection:
            connection.sendall(frame(bytes([0x01, 0, 0, 0, 1])))
            try:
                return connection.recv(100)
            except ConnectionResetError:
                return b''

    def test_mbpoll_as_the_readme_shows_it(self):
        self.start()
        mbpoll = ['mbpoll', '-m', 'tcp', '-p', str(self.server.port), '-1', '-o', '10']
        written = subprocess.run(mbpoll + ['-t', '0', '-r', '2', '127.0.0.1', '1'], capture_output=True, text=True,
                                 timeout=DEADLINE)
        self.assertEqual(written.returncode, 0, written.stdout + written.stderr)
        wait_for(lambda: '*S1' in self.sim.received(), 'the command on the line')
        read = subprocess.run(mbpoll + ['-t', '0', '-r', '1', '-c', '4', '127.0.0.1'], capture_output=True, text=True,
                              timeout=DEADLINE)
        self.assertRegex(read.stdout, r'\[1\]:\s+0\s+\[2\]:\s+1\s+\[3\]:\s+0\s+\[4\]:\s+0')
        registers = subprocess.run(mbpoll + ['-t', '3', '-r', '1', '-c', '9', '127.0.0.1'], capture_output=True,
                                   text=True, timeout=DEADLINE)
        self.assertRegex(registers.stdout, r'\[6\]:\s+1\s+\[7\]:\s+0\s+\[8\]:\s+0\s+\[9\]:\s+0')
        self.server.stop()


class AGateway(unittest.TestCase):
    """Two modules, each on its own bridge, through a real Mosquitto: each
    unit id is its own module."""

    def test_units_are_modules_on_the_broker(self):
        home = Home()
        self.addCleanup(home.close)
        port = free_port()
        config = home.write('mosquitto.conf', 'listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n' % port)
        home.spawn([shutil.which('mosquitto') or '/usr/sbin/mosquitto', '-c', config], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        sims, bridges = [], []
        for number in (1, 2):
            sim = Sim(home, 'module-%d' % number)
            bridge_config = home.write('bridge-%d.ini' % number,
                                       '[Mqtt]\nHost=127.0.0.1\nPort=%d\nDeviceId=cab-%d\nDiscovery=0\n[Module]\nDevice=%s\n'
                                       % (port, number, sim.device))
            bridge = home.spawn([BRIDGE, '--config', bridge_config], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            bridge.log = Output(bridge.stderr)
            sims.append(sim)
            bridges.append(bridge)
        for bridge in bridges:
            wait_for(lambda: 'connected to the broker' in bridge.log.text(), 'a bridge on the broker')
        home.write('config/Kavlet.Ini', '')
        server = Server(home, ['--broker', '127.0.0.1:%d' % port], 'Units=1:cab-1, 2:cab-2\n')
        client = server.client()
        self.addCleanup(client.close)
        for unit in (1, 2):
            wait_for(lambda: client.read_input_registers(8, 1, slave=unit).registers[0] == 0, 'unit %d answering' % unit)
            wait_for(lambda: not client.read_coils(0, 4, slave=unit).isError(), 'unit %d read' % unit)
        self.assertFalse(client.write_coil(1, True, slave=2).isError())
        wait_for(lambda: '*S1' in sims[1].received(), 'the command on the line')
        self.assertNotIn('*S1', sims[0].received())
        # The event names who asked, through the broker.
        wait_for(lambda: 'by broker: modbus 127.0.0.1' in bridges[1].log.text(), "the bridge's event naming the client")
        self.assertEqual(client.read_coils(0, 4, slave=2).bits[:4], [False, True, False, False])
        self.assertEqual(client.read_coils(0, 4, slave=1).bits[:4], [False] * 4)
        sims[0].key('b')
        wait_for(lambda: client.read_discrete_inputs(0, 4, slave=1).bits[:4] == [False, True, False, False],
                 'unit 1 follows its module')
        self.assertEqual(exception_of(client.read_coils(0, 1, slave=3)), PATH_UNAVAILABLE)
        # A pulse through the bridge: the bridge keeps its time.
        self.assertFalse(client.write_register(3, 3, slave=1).isError())
        wait_for(lambda: '*U0' in sims[0].received(), 'the pulse to end')
        # Unit 1's bridge goes: its states are unknown, never off.
        bridges[0].terminate()
        bridges[0].wait(timeout=DEADLINE)
        wait_for(lambda: client.read_input_registers(8, 1, slave=1).registers[0] == 2, 'unit 1 away')
        self.assertEqual(exception_of(client.read_coils(0, 4, slave=1)), TARGET_FAILED)
        self.assertFalse(client.read_coils(0, 4, slave=2).isError())
        server.stop()

    def test_what_it_refuses_to_start_with(self):
        home = Home()
        self.addCleanup(home.close)
        home.write('config/Kavlet.Ini', '')
        sim = Sim(home)
        cases = [
            ('Units beside a port', ['--device', sim.device], 'Units=1:cab\n', 'Units'),
            ('a broker without Units', ['--broker', '127.0.0.1:1'], '', 'Units'),
            ('a unit out of range', ['--broker', '127.0.0.1:1'], 'Units=0:cab\n', 'UNIT:MODULE'),
            ('a unit twice', ['--broker', '127.0.0.1:1'], 'Units=1:a,1:b\n', 'twice'),
            ('a range that is none', ['--device', sim.device], 'AllowFrom=10.0.0.0/33\n', '10.0.0.0/33'),
            ('a key mistyped', ['--device', sim.device], 'AlowFrom=10.0.0.1\n', 'AllowFrom?'),
        ]
        for what, arguments, settings, said in cases:
            with self.subTest(what):
                config = home.write('bad.ini', '[Modbus]\nListen=127.0.0.1:%d\n%s' % (free_port(), settings))
                done = subprocess.run([MODBUS, '--config', config, *arguments], env=home.env, capture_output=True,
                                      text=True, timeout=DEADLINE)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(said, done.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
