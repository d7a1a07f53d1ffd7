#!/usr/bin/python3
"""The Ansible collection against a fleet of simulated sites on this machine.

Three sites, each with a local connection, its own port map, its own
tarvik-devsim encoder (started in its boot loader) and its own folder; the
third site's encoder refuses the first data block. The collection's playbook
runs in a rolling order (site 1 alone, then sites 2 and 3, at most half of a
batch failing), three times:

1. in check mode: every site would change, and no device is written to;
2. for real: sites 1 and 2 are updated (flash = image), site 3 fails alone
   and the recap names it, and every site's history comes back to the
   controller;
3. again on sites 1 and 2: nothing changes and nothing is flashed.

Last, the module alone on site 1, with an image that arrived damaged: the task
fails with the SHA-256 it found, and the device hears nothing.

Usage: fleet_test.py CLI DEVSIM COLLECTION
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

IMAGE = 'TARVIK_V02_15.img'
IMAGE_ADDRESS = 0x80000
SITES = ['site1', 'site2', 'site3']
FAILING = 'site3'
COM_PORT = 5
# Commands that change the device: start update, erase, data block, finish.
CHANGING_COMMANDS = {0xEF, 0x51, 0x50, 0x53}


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


class Site:
    def __init__(self, root, name, devsim):
        self.name = name
        self.folder = os.path.join(root, name)
        self.program_dir = os.path.join(self.folder, 'program')
        self.port_map = os.path.join(self.folder, 'dosdevices')
        self.tty = os.path.join(self.folder, 'tty')
        self.flash = os.path.join(self.folder, 'flash.bin')
        self.messages = os.path.join(self.folder, 'messages.log')
        os.makedirs(self.port_map)
        options = ['--pty', self.tty, '--start-in-bios', '--new-version', 'V2.15',
                   '--flash-dump', self.flash, '--message-log', self.messages,
                   '--exit-on-stdin-eof']
        if name == FAILING:
            options += ['--nack', '0:16:3']
        self.output = open(os.path.join(self.folder, 'devsim.out'), 'wb')
        self.process = subprocess.Popen([devsim] + options, stdin=subprocess.PIPE,
                                        stdout=self.output, stderr=subprocess.STDOUT)

    def wait_for_line(self):
        # The link appears once the simulator serves its pseudo-terminal; a
        # simulator that died says why in its output.
        deadline = time.monotonic() + 30
        while not os.path.exists(self.tty):
            expect(self.process.poll() is None, '%s: tarvik-devsim ended: %s'
                   % (self.name, open(self.output.name, 'rb').read().decode(errors='replace')))
            expect(time.monotonic() < deadline, '%s: tarvik-devsim serves no line' % self.name)
            time.sleep(0.05)
        os.symlink(self.tty, os.path.join(self.port_map, 'com%d' % COM_PORT))

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()

    def changing_frames(self):
        """How many frames that change the device it has received so far."""
        count = 0
        if not os.path.exists(self.messages):
            return 0
        with open(self.messages, encoding='ascii', errors='replace') as log:
            for line in log:
                found = re.search(r'^RX .* msg=([0-9A-Fa-f ]+)$', line.strip())
                if found:
                    message = bytes.fromhex(found.group(1).replace(' ', ''))
                    count += 1 if len(message) > 4 and message[4] in CHANGING_COMMANDS else 0
        return count

    def flash_holds(self, image):
        with open(self.flash, 'rb') as dump:
            flash = dump.read()
        return flash[IMAGE_ADDRESS:IMAGE_ADDRESS + len(image)] == image

    def history(self, root):
        path = os.path.join(root, self.name, 'TarvikUpdaterHistory.jsonl')
        if not os.path.exists(path):
            return []
        with open(path, encoding='utf-8') as lines:
            return [json.loads(line) for line in lines if line.strip()]


def write_inventory(path, sites, cli, firmware_dir, history_dir):
    lines = ['[encoder_sites]']
    for site in sites:
        environment = json.dumps({'TARVIK_DOSDEVICES': site.port_map})
        lines.append("%s ansible_connection=local tarvik_program_dir=%s tarvik_port=%d "
                     "tarvik_environment='%s'" % (site.name, site.program_dir, COM_PORT, environment))
    lines += ['', '[encoder_sites:vars]',
              'ansible_python_interpreter=%s' % sys.executable,
              'tarvik_install_package=false',
              'tarvik_executable=%s' % cli,
              'tarvik_firmware_dir=%s' % firmware_dir,
              'tarvik_firmware=["%s"]' % IMAGE,
              'tarvik_history_dir=%s' % history_dir]
    with open(path, 'w', encoding='utf-8') as inventory:
        inventory.write('\n'.join(lines) + '\n')


def run_play(root, inventory, name, extra):
    command = ['ansible-playbook', '-i', inventory, 'velmora.tarvik.update_encoders',
               '-e', json.dumps({'tarvik_serial': [1, 2], 'tarvik_max_fail_percentage': 50})]
    return run_ansible(root, command + extra, name)


def run_ansible(root, command, name):
    environment = dict(os.environ)
    environment.update({
        'ANSIBLE_COLLECTIONS_PATH': os.path.join(root, 'collections'),
        'ANSIBLE_LOCAL_TEMP': os.path.join(root, 'ansible-local'),
        'ANSIBLE_REMOTE_TEMP': os.path.join(root, 'ansible-remote'),
        'ANSIBLE_HOME': os.path.join(root, 'ansible-home'),
        'ANSIBLE_NOCOLOR': '1',
        'ANSIBLE_FORCE_COLOR': '0',
        'ANSIBLE_RETRY_FILES_ENABLED': '0',
        'ANSIBLE_PIPELINING': '1',
        'ANSIBLE_STDOUT_CALLBACK': 'default',
        'ANSIBLE_LOAD_CALLBACK_PLUGINS': '0',
        'ANSIBLE_FORKS': '3',
        'ANSIBLE_CONFIG': os.path.join(root, 'ansible.cfg'),
        'LC_ALL': 'C.UTF-8',
    })
    result = subprocess.run(command, cwd=root, env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, check=False)
    output = result.stdout.decode('utf-8', errors='replace')
    with open(os.path.join(root, name + '.out'), 'w', encoding='utf-8') as kept:
        kept.write(output)
    print('--- %s: %s (exit %d) ---\n%s' % (name, ' '.join(command), result.returncode, output))
    return result.returncode, output


def task_outcomes(output, task):
    """host -> 'ok', 'changed', 'fatal' or 'skipping' for the task named `task`."""
    outcomes = {}
    in_task = False
    for line in output.splitlines():
        if line.startswith('TASK ['):
            in_task = line.startswith('TASK [velmora.tarvik.encoder_fleet : %s]' % task)
            continue
        found = re.match(r'^(ok|changed|fatal|skipping|failed): \[([^\]]+)\]', line)
        if in_task and found:
            outcomes[found.group(2)] = found.group(1)
    return outcomes


def recap(output):
    """host -> {'ok': n, 'changed': n, 'failed': n, ...} from the play's recap."""
    counts = {}
    in_recap = False
    for line in output.splitlines():
        if line.startswith('PLAY RECAP'):
            in_recap = True
            continue
        if in_recap and ':' in line:
            host, _, rest = line.partition(':')
            counts[host.strip()] = {key: int(value) for key, value in re.findall(r'(\w+)=(\d+)', rest)}
    return counts


def main(cli, devsim, collection):
    root = tempfile.mkdtemp(prefix='tarvik-fleet-')
    # An empty configuration, so that no ansible.cfg of the machine or the
    # user changes the run.
    open(os.path.join(root, 'ansible.cfg'), 'w', encoding='utf-8').close()
    sites = []
    keep = bool(os.environ.get('TARVIK_KEEP_FLEET'))
    try:
        shutil.copytree(collection, os.path.join(root, 'collections', 'ansible_collections',
                                                 'velmora', 'tarvik'))
        firmware_dir = os.path.join(root, 'controller', 'firmware')
        history_dir = os.path.join(root, 'controller', 'history')
        os.makedirs(firmware_dir)
        image = bytes((index * 7 + 3) % 256 for index in range(20 * 64 + 11))
        with open(os.path.join(firmware_dir, IMAGE), 'wb') as stream:
            stream.write(image)
        sites = [Site(root, name, devsim) for name in SITES]
        for site in sites:
            site.wait_for_line()
        inventory = os.path.join(root, 'sites.ini')
        write_inventory(inventory, sites, cli, firmware_dir, history_dir)

        # 1. Check mode: the connection check only; each site would change.
        status, output = run_play(root, inventory, 'check', ['--check'])
        expect(status == 0, 'the check run failed (exit %d)' % status)
        outcomes = task_outcomes(output, 'Update the encoder')
        expect(outcomes == {site.name: 'changed' for site in sites},
               'check mode should say every site would change: %s' % outcomes)
        for site in sites:
            expect(site.changing_frames() == 0, '%s was written to in check mode' % site.name)
            expect(not os.path.exists(os.path.join(site.program_dir, IMAGE)),
                   '%s got firmware in check mode' % site.name)

        # 2. The update: a rolling order, one site failing alone.
        status, output = run_play(root, inventory, 'update', [])
        expect(status != 0, 'a failed site must fail the play')
        counts = recap(output)
        expect(set(counts) == set(SITES), 'the recap names %s' % sorted(counts))
        for site in sites:
            failed = counts[site.name].get('failed', 0)
            history = site.history(history_dir)
            expect(history, '%s: no history record came back' % site.name)
            if site.name == FAILING:
                expect(failed == 1, 'the recap does not name %s as failed' % site.name)
                expect(history[-1]['result'] == 14, '%s: history says %s' % (site.name, history[-1]))
                expect(history[-1]['deviceLeft'] != 'firmware', '%s: left %s'
                       % (site.name, history[-1]['deviceLeft']))
                expect(not site.flash_holds(image), '%s holds the image' % site.name)
            else:
                expect(failed == 0, '%s failed' % site.name)
                expect(counts[site.name].get('changed', 0) > 0, '%s did not change' % site.name)
                expect(site.flash_holds(image), '%s: flash is not the image' % site.name)
                expect(history[-1]['resultName'] == 'UPDATE_OK', '%s: history says %s'
                       % (site.name, history[-1]))
        expect(re.search(r'fatal: \[%s\]: FAILED!.*Error while flashing' % FAILING, output),
               'the failure does not carry tarvik-cli\'s text')
        # The failing site is in the second batch, beside two that finish.
        expect(output.index('changed: [site1]') < output.index('[site2]'),
               'site1 was not updated in a batch of its own first')

        # 3. Again, on the sites that were updated: nothing changes.
        updated = [site for site in sites if site.name != FAILING]
        before = {site.name: site.changing_frames() for site in updated}
        status, output = run_play(root, inventory, 'again',
                                  ['--limit', ','.join(site.name for site in updated)])
        expect(status == 0, 'the second run failed (exit %d)' % status)
        counts = recap(output)
        for site in updated:
            expect(counts[site.name].get('changed', -1) == 0,
                   '%s changed on the second run: %s' % (site.name, counts[site.name]))
            expect(site.changing_frames() == before[site.name],
                   '%s was written to on the second run' % site.name)
            history = site.history(history_dir)
            expect(history[-1]['resultName'] == 'ALREADY_CURRENT' and history[-1]['changed'] is False,
                   '%s: history says %s' % (site.name, history[-1]))
        outcomes = task_outcomes(output, 'Update the encoder')
        expect(outcomes == {site.name: 'ok' for site in updated},
               'the second run should change no encoder: %s' % outcomes)
        # 4. Firmware that arrived damaged is refused before the device hears
        # anything.
        site = sites[0]
        before = site.changing_frames()
        with open(os.path.join(site.program_dir, IMAGE), 'r+b') as stream:
            stream.seek(100)
            stream.write(b'\x00')
        digest = hashlib.sha256(image).hexdigest()
        arguments = {'port': COM_PORT, 'program_dir': site.program_dir, 'executable': cli,
                     'firmware': [{'name': IMAGE, 'sha256': digest}]}
        status, output = run_ansible(root, ['ansible', site.name, '-i', inventory, '-m',
                                            'velmora.tarvik.encoder_update', '-a',
                                            json.dumps(arguments)], 'damaged')
        expect(status != 0, 'a damaged image was not refused')
        expect('arrived damaged' in output and digest in output,
               'the refusal does not say what was found: %s' % output)
        expect(site.changing_frames() == before, 'the device was written to with a damaged image')
        print('fleet: check, update with one failing site, and an idempotent second run passed')
        return 0
    except Failure as failure:
        print('FAILED: %s (files kept in %s)' % (failure, root))
        keep = True
        return 1
    finally:
        for site in sites:
            site.stop()
        if not keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:4]))
