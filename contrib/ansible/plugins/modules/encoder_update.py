#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) Velmora
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: encoder_update
short_description: Update the firmware of a Tarvik encoder on a site PC's serial port
version_added: "1.0.0"
description:
  - Runs C(tarvik-cli) on the site PC to update the Tarvik encoder on one serial
    port, and returns how the device ended as facts the play can act on.
  - Before the device hears anything, every firmware file named in I(firmware)
    must be in I(program_dir) with the SHA-256 given for it, and no other
    firmware file (C(*.img), C(*.dsp)) may lie there, since C(tarvik-cli) takes
    the first of each kind by name.
  - With I(skip_current) (the default) a device whose firmware already runs
    the image's version is left alone and the task reports no change, so that
    a play can be run again safely.
  - In check mode only the connection check runs (C(tarvik-cli --check)); the
    task says whether the site would change and nothing is written to the
    device.
  - A failed update fails the task with C(tarvik-cli)'s own text and where the
    device was left; the history record is written on the site all the same.
author:
  - Velmora
requirements:
  - The C(tarvik-updater) Debian package (or C(tarvik-cli) at I(executable)) on the site PC.
options:
  port:
    description:
      - COM number of the encoder's serial port (1 to 31), as the site's port
        map (C($TARVIK_DOSDEVICES), else C(~/.config/Velmora/dosdevices)) or the
        built-in table names it.
      - Exactly one of I(port) and I(device) is required.
    type: int
  device:
    description:
      - Serial device path, pseudo-terminal or remote line C(rfc2217://HOST:PORT).
      - Exactly one of I(port) and I(device) is required.
    type: str
  program_dir:
    description:
      - Folder on the site PC that holds the firmware files; the update log
        and the update history (C(TarvikUpdaterHistory.jsonl)) are written
        there too.
    type: path
    required: true
  firmware:
    description:
      - The firmware files of the update, as copied from the controller into
        I(program_dir), one image (C(*.img)) and at most one DSP firmware
        (C(*.dsp)).
      - Without a C(*.dsp) file the device firmware alone is flashed.
    type: list
    elements: dict
    required: true
    suboptions:
      name:
        description: File name inside I(program_dir).
        type: str
        required: true
      sha256:
        description: The SHA-256 the file must have on arrival (64 hex digits).
        type: str
        required: true
  skip_current:
    description:
      - Leave the device alone when its firmware already runs the version of
        the image (taken from the image's file name). A device that answers in
        its boot loader is always updated.
    type: bool
    default: true
  log:
    description:
      - Update log file on the site PC. By default C(TarvikUpdaterLog.txt) in
        I(program_dir).
    type: path
  executable:
    description:
      - Path of C(tarvik-cli) on the site PC.
    type: path
    default: tarvik-cli
notes:
  - Supports check mode; only the connection check runs then.
attributes:
  check_mode:
    support: full
    description: Runs the connection check only and reports whether the site would change.
  diff_mode:
    support: none
    description: No diff is shown.
'''

EXAMPLES = r'''
- name: Update the encoder on COM3 unless it already runs the image's version
  velmora.tarvik.encoder_update:
    port: 3
    program_dir: /var/lib/tarvik
    firmware:
      - name: TARVIK_V02_15.img
        sha256: 2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae
  register: encoder

- name: Update the encoder behind a serial device server, even when current
  velmora.tarvik.encoder_update:
    device: rfc2217://site-b.example:4001
    program_dir: /var/lib/tarvik
    skip_current: false
    firmware:
      - name: TARVIK_V02_15.img
        sha256: 2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae
      - name: TARVIK_DSP_V01_04.dsp
        sha256: fcde2b2edba56bf408601fb721fe9b5c338d10ee429ea04fae5511b68fbf8fb9
'''

RETURN = r'''
version_before:
  description: The version the device answered with before the update (its boot loader's when it answered in it).
  returned: when the device was found
  type: str
  sample: "2.14"
version_to_flash:
  description: The version of the image, from its file name.
  returned: when the device was found
  type: str
  sample: "2.15 (TARVIK_V02_15.img)"
version_after:
  description: The version the device answered with after the update; empty when it was not found again.
  returned: when an update ran or the device was left alone
  type: str
  sample: "2.15"
current:
  description: Whether the device's firmware ran the image's version when it was checked.
  returned: when the device was found
  type: bool
  sample: false
result:
  description: C(tarvik-cli)'s result name, C(UPDATE_OK), C(ALREADY_CURRENT), C(CHECKED) or the failure's name.
  returned: always
  type: str
  sample: UPDATE_OK
exit_status:
  description: The exit status of C(tarvik-cli).
  returned: always
  type: int
  sample: 0
device_left:
  description: Where the run left the device (C(firmware), C(bios), C(bios-partly-written), ...).
  returned: always
  type: str
  sample: firmware
text:
  description: The outcome in C(tarvik-cli)'s own words, and where a failure left the device.
  returned: always
  type: str
  sample: Update operation successfully finished.
log:
  description: Path of the update log on the site PC.
  returned: when a log was written
  type: str
  sample: /var/lib/tarvik/TarvikUpdaterLog.txt
history_file:
  description: Path of the update history on the site PC, to fetch to the controller.
  returned: when a record was written (not in check mode)
  type: str
  sample: /var/lib/tarvik/TarvikUpdaterHistory.jsonl
cmd:
  description: The command that ran C(tarvik-cli).
  returned: always
  type: list
  elements: str
  sample: ["tarvik-cli", "--port", "3", "--program-dir", "/var/lib/tarvik", "--json", "--skip-current", "--yes"]
history:
  description: The history record of this run, as written to I(program_dir)'s history.
  returned: when a record was written (not in check mode)
  type: dict
  sample: {"result": 0, "resultName": "UPDATE_OK", "versionBefore": "2.14", "versionAfter": "2.15"}
'''

import hashlib
import json
import os
import re
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule

FIRMWARE_SUFFIXES = ('.img', '.dsp')


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as stream:
        for chunk in iter(lambda: stream.read(1 << 16), b''):
            digest.update(chunk)
    return digest.hexdigest()


def check_firmware(module, program_dir, firmware):
    """Every named file arrived whole and nothing else could be taken for it."""
    names = []
    kinds = {}
    for item in firmware:
        name = item['name']
        if os.path.basename(name) != name or name in ('', '.', '..'):
            module.fail_json(msg='firmware name %r is not a plain file name' % name)
        suffix = os.path.splitext(name)[1].lower()
        if suffix not in FIRMWARE_SUFFIXES:
            module.fail_json(msg='firmware %s is neither an image (*.img) nor DSP firmware (*.dsp)' % name)
        if suffix in kinds:
            module.fail_json(msg='firmware %s and %s are of one kind; give one of each at most' % (kinds[suffix], name))
        kinds[suffix] = name
        expected = item['sha256'].strip().lower()
        if not re.match(r'^[0-9a-f]{64}$', expected):
            module.fail_json(msg='the SHA-256 of %s is not 64 hex digits' % name)
        names.append((name, expected))
    if '.img' not in kinds:
        module.fail_json(msg='the firmware has no image (*.img)')
    if not module.check_mode:
        if not os.path.isdir(program_dir):
            module.fail_json(msg='the program folder %s does not exist' % program_dir)
        for name, expected in names:
            path = os.path.join(program_dir, name)
            if not os.path.isfile(path):
                module.fail_json(msg='firmware %s did not arrive on the site' % path)
            found = file_sha256(path)
            if found != expected:
                module.fail_json(msg='firmware %s arrived damaged: its SHA-256 is %s, expected %s' % (path, found, expected),
                                 sha256=found)
        others = sorted(entry for entry in os.listdir(program_dir)
                        if os.path.splitext(entry)[1].lower() in FIRMWARE_SUFFIXES
                        and entry not in [name for name, dummy in names])
        if others:
            module.fail_json(msg='other firmware files lie in %s and could be flashed instead: %s'
                             % (program_dir, ', '.join(others)))
    return kinds


def last_result(output):
    """The DEVICE_RESULT line that ends tarvik-cli --json, else None."""
    for line in reversed(output.splitlines()):
        line = line.strip()
        if not line.startswith('{'):
            continue
        try:
            notification = json.loads(line)
        except ValueError:
            continue
        if isinstance(notification, dict) and notification.get('notification') == 'DEVICE_RESULT':
            return notification
    return None


def run_cli(module, program_dir, kinds):
    params = module.params
    command = [params['executable']]
    if params['port'] is not None:
        command += ['--port', str(params['port'])]
    else:
        command += ['--device', params['device']]
    command += ['--program-dir', program_dir, '--json']
    if params['log']:
        command += ['--log', params['log']]
    if module.check_mode:
        command.append('--check')
    elif params['skip_current']:
        command.append('--skip-current')
    if '.dsp' not in kinds:
        # The play names its whole firmware: without DSP firmware only the
        # device firmware is flashed, which --yes confirms.
        command.append('--yes')
    return command, module.run_command(command)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            port=dict(type='int'),
            device=dict(type='str'),
            program_dir=dict(type='path', required=True),
            firmware=dict(type='list', elements='dict', required=True, options=dict(
                name=dict(type='str', required=True),
                sha256=dict(type='str', required=True),
            )),
            skip_current=dict(type='bool', default=True),
            log=dict(type='path'),
            executable=dict(type='path', default='tarvik-cli'),
        ),
        required_one_of=[('port', 'device')],
        mutually_exclusive=[('port', 'device')],
        supports_check_mode=True,
    )
    params = module.params
    if params['port'] is not None and not 1 <= params['port'] <= 31:
        module.fail_json(msg='port must be a COM number from 1 to 31')
    program_dir = params['program_dir']
    kinds = check_firmware(module, program_dir, params['firmware'])

    workspace = None
    try:
        if module.check_mode:
            # The check needs only the files' names (the version to flash is
            # the image's name); they may not have been copied yet, as a check
            # run copies nothing.
            workspace = tempfile.mkdtemp(prefix='tarvik-check-')
            for name in kinds.values():
                open(os.path.join(workspace, name), 'wb').close()
            if not params['log']:
                params['log'] = os.path.join(workspace, 'TarvikUpdaterLog.txt')
            command, (status, out, err) = run_cli(module, workspace, kinds)
        else:
            command, (status, out, err) = run_cli(module, program_dir, kinds)
    finally:
        if workspace is not None:
            shutil.rmtree(workspace, ignore_errors=True)

    outcome = last_result(out)
    if outcome is None:
        module.fail_json(msg=(err.strip() or out.strip() or 'tarvik-cli ended without a result'),
                         exit_status=status, cmd=command, stderr=err)

    text = outcome.get('text', '')
    if outcome.get('deviceLeftText'):
        text = text + '\n' + outcome['deviceLeftText']
    facts = dict(
        exit_status=status,
        result=outcome.get('resultName', ''),
        current=bool(outcome.get('current')),
        version_before=outcome.get('versionBefore', ''),
        version_to_flash=outcome.get('versionToFlash', ''),
        device_left=outcome.get('deviceLeft', ''),
        text=text,
        cmd=command,
    )
    if 'versionAfter' in outcome:
        facts['version_after'] = outcome['versionAfter']
    if not module.check_mode and 'logFile' in outcome:
        facts['log'] = outcome['logFile']
    if 'historyFile' in outcome:
        facts['history_file'] = outcome['historyFile']
        facts['history'] = outcome.get('history', {})

    if module.check_mode:
        found = outcome.get('resultName') == 'CHECKED'
        if status != 0 or not found:
            module.fail_json(msg=text or err.strip(), stderr=err, **facts)
        would_change = not (params['skip_current'] and facts['current'])
        module.exit_json(changed=would_change, **facts)

    changed = bool(outcome.get('changed'))
    if status != 0:
        module.fail_json(msg=text or err.strip(), changed=changed, stderr=err, **facts)
    module.exit_json(changed=changed, **facts)


if __name__ == '__main__':
    main()
