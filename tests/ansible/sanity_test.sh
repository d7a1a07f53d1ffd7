#!/bin/sh
# ansible-test sanity on the collection, for the tests that run with what
# Debian's packages give: ansible-test installs the requirements of the others
# (ansible-doc, import, pep8, pylint, runtime-metadata, validate-modules,
# yamllint) into virtual environments from the Python package index, which
# this machine cannot reach; pep8, yamllint and ansible-doc run below from
# Debian's packages instead. ansible-test wants the collection under
# ansible_collections/NAMESPACE/NAME, so it runs on a copy.
# Usage: sanity_test.sh COLLECTION
set -eu
collection=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-sanity.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ansible_collections/velmora"
cp -R "$collection" "$work/ansible_collections/velmora/tarvik"
cd "$work/ansible_collections/velmora/tarvik"
python=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
set --
for test in action-plugin-docs changelog compile empty-init future-import-boilerplate ignores \
    line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems \
    no-dict-iterkeys no-dict-itervalues no-get-exception no-illegal-filenames \
    no-main-display no-smart-quotes no-unicode-literals pslint replace-urlopen shebang \
    shellcheck symlinks use-argspec-type-path use-compat-six; do
    set -- "$@" --test "$test"
done
HOME="$work/home" ansible-test sanity --color no --python "$python" "$@"
# Two of the others with Debian's own packages, set as ansible-test sets them:
# pycodestyle for its pep8 test, yamllint for the YAML files.
/usr/bin/python3 -m pycodestyle --max-line-length 160 --ignore E402,W503,W504,E741 plugins
yamllint --strict -d '{extends: default, rules: {line-length: {max: 160}}}' .
# The documentation as ansible-doc reads it from the installed collection.
export ANSIBLE_COLLECTIONS_PATH="$work"
export ANSIBLE_HOME="$work/ansible-home"
ansible-doc velmora.tarvik.encoder_update >/dev/null
ansible-doc -t role velmora.tarvik.encoder_fleet >/dev/null
