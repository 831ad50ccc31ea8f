#!/usr/bin/env python3
"""Lists file-local names that two sources of one library or test program both
define in the same namespace.

A build without a compiler cache compiles each library and test program in
unity batches: several sources as one. Two sources that both define a
file-local `kTarget` (or `read`, `Record`) then clash, and two overloads of one
name could pick each other's body. The check reads every source under the
given roots; each top folder (src/<area>, tests/<area>) counts as one
program; folders named "fixture" (sources that tests read as data) are
passed over. It looks at definitions that start a line inside an anonymous
namespace, and at file-level statics.

usage: unity_names.py ROOT [ROOT...]    exit 1 and the clashes, else exit 0
"""
import collections
import os
import re
import sys

NAME = re.compile(r'^(?:static\s+|inline\s+|constexpr\s+|const\s+|template\s*<[^>]*>\s*)*'
                  r'(?:[\w:<>,*&\s]+?)\s+[*&]?(\w+)\s*(?:\(|=|\{|\[|;)')
TYPE = re.compile(r'^(?:struct|class|enum class|enum)\s+(\w+)')
ANON_OPEN = re.compile(r'^namespace\s*\{')
NAMED_OPEN = re.compile(r'^namespace\s+([\w:]+)\s*\{')
CLOSE = re.compile(r'^\}\s*//\s*namespace')
SKIP_START = (' ', '\t', '#', '//', '}', '{', 'using ', 'namespace ')


def local_names(path):
    """(namespace, name) of each file-local definition in the source."""
    stack = []
    for line in open(path, encoding='utf-8', errors='replace'):
        if ANON_OPEN.match(line):
            stack.append(None)
            continue
        m = NAMED_OPEN.match(line)
        if m:
            stack.append(m.group(1))
            continue
        if CLOSE.match(line) and stack:
            stack.pop()
            continue
        if None not in stack and not line.startswith('static '):
            continue
        if line.startswith(SKIP_START):
            continue
        m = TYPE.match(line) or NAME.match(line)
        if m and m.group(1) not in ('operator', 'if', 'return'):
            yield '::'.join(s for s in stack if s), m.group(1)


def main(roots):
    seen = collections.defaultdict(set)
    for top in roots:
        for area in sorted(os.listdir(top)):
            base = os.path.join(top, area)
            for dirpath, dirs, files in os.walk(base):
                dirs[:] = [d for d in dirs if d != 'fixture']
                for f in sorted(files):
                    if f.endswith('.cpp'):
                        p = os.path.join(dirpath, f)
                        for ns, name in local_names(p):
                            seen[(base, ns, name)].add(os.path.relpath(p, os.path.dirname(top)))
    clashes = [(k, sorted(v)) for k, v in sorted(seen.items()) if len(v) > 1]
    if not clashes:
        return 0
    print('file-local names defined by more than one source of a program (unity batches would clash):')
    for (_, ns, name), files in clashes:
        print(f'  {ns + "::" if ns else ""}{name}: {" ".join(files)}')
    return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
